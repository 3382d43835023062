#pragma once

#include <filesystem>
#include <mutex>

#include "platform/files/private_json_file.hpp"
#include "platform/user_defaults.hpp"

namespace tapdeck {

// Settings kept in one JSON object: Bool and String values as JSON booleans and strings,
// Data as {"data": "<Base64>"}. Loaded once; every change rewrites the file atomically.
// A failed write is logged and the value stays in memory for this run.
class FileUserDefaults final : public MemoryUserDefaults {
 public:
  // file: normally $XDG_CONFIG_HOME/tapdeck/defaults.json.
  explicit FileUserDefaults(std::filesystem::path file);

  // True when the last write reached the disk (or nothing was written yet).
  bool lastSaveSucceeded() const;

 protected:
  void storedChanged(const std::string& key) override;

 private:
  mutable std::mutex fileMutex_;  // orders writers; readers never wait for the disk
  PrivateJsonFile file_;
  bool lastSaveSucceeded_ = true;
};

}  // namespace tapdeck
