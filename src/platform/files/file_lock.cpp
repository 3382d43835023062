/*
 * Ties an exclusive flock to an object that owns the open descriptor. Both ways of acquiring run
 * through lock() and differ only in whether a held lock is waited for. Moving hands the descriptor
 * on and leaves -1 behind, so one object at a time is responsible for closing it.
 */
#include "platform/files/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tapdeck {

Result<FileLock> FileLock::acquire(const std::filesystem::path& lockFile) {
  return lock(lockFile, /*wait=*/true);
}

Result<FileLock> FileLock::tryAcquire(const std::filesystem::path& lockFile) {
  return lock(lockFile, /*wait=*/false);
}

Result<FileLock> FileLock::lock(const std::filesystem::path& lockFile, bool wait) {
  // Owned from the start, so each error return below closes it. O_CLOEXEC matters for the lock
  // too: a program started by exec would otherwise inherit the descriptor and keep the lock alive.
  FileLock held(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (held.fd_ < 0) return std::error_code(errno, std::generic_category());
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(held.fd_, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    return std::error_code(errno, std::generic_category());
  }
  return Result<FileLock>(std::move(held));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Assigning over a held lock gives that one up first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor of the open file releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tapdeck
