/*
 * Creates directories and replaces files through plain POSIX calls, returning the errno of the
 * first call that fails. A replacement is built under a unique name beside its target and takes
 * the target's name only once its content, mode and close have all succeeded. Up to that rename a
 * failure deletes the temporary file and leaves the target untouched. writeFileAtomically() does
 * not create the parent directory, so that has to exist beforehand.
 */
#include "platform/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tapdeck {
namespace {

// Call this directly after the failing call, because any later library call may change errno.
std::error_code lastError() { return {errno, std::generic_category()}; }

// Closes a descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write() may take only part of the buffer: if 4 of 10 bytes go out, the next pass offers the
// remaining 6. EINTR means nothing was written, so the same bytes are offered again.
Status writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

// Syncing a file does not cover its name in the directory, so a rename needs this separate sync to
// survive a crash.
Status syncDirectory(const std::filesystem::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return lastError();
  if (::fsync(fd.get()) != 0) return lastError();
  return success();
}

}  // namespace

Status createDirectories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  // For "/a/b" the parts are "/", "a" and "b", so mkdir is tried on "/", "/a" and "/a/b" in turn.
  for (const auto& part : directory) {
    partial /= part;
    // EEXIST is also reported when a plain file has the name, which is why the final path is
    // checked with stat afterwards.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
  }
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return lastError();
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  return success();
}

Status ensurePrivateDirectory(const std::filesystem::path& directory) {
  constexpr mode_t mode = 0700;
  if (auto created = createDirectories(directory); !created) return created;
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return lastError();
  // mkdir applies the umask, and an old directory may be wider: set the exact mode.
  if ((info.st_mode & 07777) != mode && ::chmod(directory.c_str(), mode) != 0) {
    return lastError();
  }
  return success();
}

Status writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                           mode_t mode) {
  const std::filesystem::path directory = file.parent_path();
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "." + string.
  std::string temporaryName = ".";
  temporaryName += file.filename().native();
  temporaryName += ".tmp-XXXXXX";
  const std::string pattern = (directory / temporaryName).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file 0600, so the content is never readable by others.
  FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return lastError();
  const std::string temporary(name.data());

  // The error arrives as an argument, read before unlink runs, so the cleanup cannot change the
  // errno that is reported.
  auto fail = [&](std::error_code error) -> Status {
    ::unlink(temporary.c_str());
    return error;
  };
  if (auto written = writeAll(fd.get(), content); !written) return fail(written.error());
  if (::fchmod(fd.get(), mode) != 0) return fail(lastError());
  if (::fsync(fd.get()) != 0) return fail(lastError());
  // Closed by hand because the destructor would drop a close error; release() first leaves -1
  // behind, so the descriptor is not closed twice.
  if (::close(fd.release()) != 0) return fail(lastError());
  if (::rename(temporary.c_str(), file.c_str()) != 0) return fail(lastError());
  // The new file is already in place here, so an error from this step does not mean the old
  // content is still there. A bare file name has an empty parent, which stands for the current
  // directory.
  return syncDirectory(directory.empty() ? "." : directory);
}

}  // namespace tapdeck
