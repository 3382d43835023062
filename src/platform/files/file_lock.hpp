#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace tapdeck {

// An exclusive advisory lock (flock) on a lock file, held while the object lives. The lock
// belongs to the open file, so two of these in one process contend like two processes do.
// The lock file is a separate, stable file: the files it guards are replaced by rename,
// which would leave a lock on the old inode guarding nothing.
class FileLock {
 public:
  // Creates lockFile (0600) when missing and waits until the lock is ours.
  static Result<FileLock> acquire(const std::filesystem::path& lockFile);
  // Like acquire(), but fails at once with resource_unavailable_try_again when another
  // holder has the lock.
  static Result<FileLock> tryAcquire(const std::filesystem::path& lockFile);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // The locked file's descriptor, e.g. to write who holds the lock into it.
  int descriptor() const { return fd_; }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  static Result<FileLock> lock(const std::filesystem::path& lockFile, bool wait);

  int fd_ = -1;
};

}  // namespace tapdeck
