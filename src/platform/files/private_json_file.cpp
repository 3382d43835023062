/*
 * Loads, checks and saves one JSON document while keeping the file and its directory to their
 * owner. Apart from a missing file, whatever stops load() from returning a document leads to
 * setAside(), which renames the file away or, if that fails, records the error in blocked_ so that
 * later saves are refused. Neither load() nor save() takes the lock itself; the caller holds the
 * result of lock() around both.
 */
#include "platform/files/private_json_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "platform/files/atomic_file.hpp"

namespace tapdeck {
namespace {

constexpr mode_t fileMode = 0600;

// The result has 16 characters, well within the buffer, and no colons or spaces, which keeps it
// plain as part of a file name.
std::string utcTimestamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

PrivateJsonFile::PrivateJsonFile(std::filesystem::path file, std::string what, Validator validator)
    : file_(std::move(file)), what_(std::move(what)), validator_(std::move(validator)) {}

std::optional<nlohmann::json> PrivateJsonFile::load() {
  auto log = logger("platform");
  // Only a warning, because a file in a directory that cannot be changed may still be readable.
  if (auto directory = ensurePrivateDirectory(file_.parent_path()); !directory) {
    log->warn("cannot prepare the {} directory {}: {}", what_, file_.parent_path().string(),
              directory.error().message());
  }

  struct stat info {};
  // lstat looks at a symbolic link itself, so a link fails the regular-file test below and is set
  // aside before chmod or the read could follow it to its target.
  if (::lstat(file_.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    setAside(std::error_code(errno, std::generic_category()).message());
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    setAside("not a regular file");
    return std::nullopt;
  }
  if ((info.st_mode & 07777) != fileMode && ::chmod(file_.c_str(), fileMode) != 0) {
    log->warn("cannot restrict {} to its owner: {}", file_.string(),
              std::error_code(errno, std::generic_category()).message());
  }

  std::ifstream input(file_, std::ios::binary);
  std::ostringstream content;
  content << input.rdbuf();
  // This catches a failed open. An empty file passes, because inserting nothing marks content as
  // failed and not input; it is rejected by the parser instead.
  if (!input) {
    setAside("unreadable");
    return std::nullopt;
  }
  // Parse errors are not quoted: their text could carry a piece of a secret.
  auto document = nlohmann::json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !validator_(document)) {
    setAside("not in the expected format");
    return std::nullopt;
  }
  return document;
}

Status PrivateJsonFile::save(const nlohmann::json& document) {
  // blocked_ is not cleared again, so after one failed setAside() this object refuses each save
  // and the old file stays in place.
  if (blocked_) return blocked_;
  if (auto directory = ensurePrivateDirectory(file_.parent_path()); !directory) {
    return directory.error();
  }
  return writeFileAtomically(file_, document.dump(2) + "\n", fileMode);
}

// The directory comes first because opening the lock file can create the file but not its parent.
Result<FileLock> PrivateJsonFile::lock() {
  if (auto directory = ensurePrivateDirectory(file_.parent_path()); !directory) {
    return directory.error();
  }
  return FileLock::acquire(lockPath());
}

void PrivateJsonFile::setAside(const std::string& reason) {
  auto log = logger("platform");
  const std::string base = file_.string() + ".corrupt-" + utcTimestamp();
  std::string target = base;
  // rename would silently replace an earlier rescued file, so a free name is sought: the plain
  // one, then "-1", "-2" and so on. symlink_status makes a dangling link count as taken.
  for (int attempt = 1; std::filesystem::exists(std::filesystem::symlink_status(target));
       ++attempt) {
    target = base + "-" + std::to_string(attempt);
  }
  if (::rename(file_.c_str(), target.c_str()) == 0) {
    log->warn("the {} file {} was damaged ({}); it was kept as {} and the {} start empty", what_,
              file_.string(), reason, target, what_);
    return;
  }
  blocked_ = std::error_code(errno, std::generic_category());
  log->error(
      "the {} file {} was damaged ({}) and could not be moved aside ({}); the {} start empty "
      "and will not be saved, so that the file can be rescued",
      what_, file_.string(), reason, blocked_.message(), what_);
}

}  // namespace tapdeck
