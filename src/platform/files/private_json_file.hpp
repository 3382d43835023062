#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "platform/files/file_lock.hpp"

namespace tapdeck {

// One owner-only JSON file in an owner-only directory, written atomically.
//
// A file that cannot be read, or whose content the owner's check rejects, is never
// overwritten: load() moves it aside as "<name>.corrupt-<UTC time>" and logs the loss,
// then starts empty. If it cannot even be moved aside, saving is refused from then on so
// that the old data stays for the user to rescue.
//
// Several processes may share the file. Whoever changes it holds lock() from before reading
// the document until after saving it, so that no change made in between is overwritten.
class PrivateJsonFile {
 public:
  // Accepts a document or rejects it; a rejected file is treated as damaged.
  using Validator = std::function<bool(const nlohmann::json&)>;

  PrivateJsonFile(std::filesystem::path file, std::string what, Validator validator);

  // The stored document, or nothing when there is none (absent, or set aside as damaged).
  std::optional<nlohmann::json> load();
  Status save(const nlohmann::json& document);
  // Waits for the lock on "<file>.lock" beside the file, creating the directory as load()
  // does. The lock is per open file: taking it twice at once, even in one thread, waits
  // forever.
  Result<FileLock> lock();
  std::filesystem::path lockPath() const { return file_.string() + ".lock"; }

  const std::filesystem::path& path() const { return file_; }

 private:
  void setAside(const std::string& reason);

  std::filesystem::path file_;
  std::string what_;  // for log lines: "settings", "secrets"
  Validator validator_;
  std::error_code blocked_;
};

}  // namespace tapdeck
