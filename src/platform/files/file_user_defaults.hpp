#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/files/private_json_file.hpp"
#include "platform/user_defaults.hpp"

namespace tapdeck {

// Settings kept in one JSON object: Bool and String values as JSON booleans and strings,
// Data as {"data": "<Base64>"}. Read at construction; every change takes the file's lock,
// reads the file again (another process may have changed other keys), applies the change
// and rewrites the file atomically. Reads answer from what was read last. A failed write is
// logged and the value stays in memory for this run, and is written again with the next
// change.
class FileUserDefaults final : public MemoryUserDefaults {
 public:
  // file: normally $XDG_CONFIG_HOME/tapdeck/defaults.json.
  explicit FileUserDefaults(std::filesystem::path file);

  void setValue(const std::string& key, Value value) override;
  using UserDefaults::setValue;
  void remove(const std::string& key) override;

  // True when the last write reached the disk (or nothing was written yet).
  bool lastSaveSucceeded() const;

 private:
  // Records the change (nothing: removed) and writes every unwritten one.
  void change(const std::string& key, std::optional<Value> value);

  mutable std::mutex fileMutex_;  // orders writers; readers never wait for the disk
  PrivateJsonFile file_;
  // Changes not yet on disk, applied again over the file's content by every write.
  std::map<std::string, std::optional<Value>> unwritten_;
  bool lastSaveSucceeded_ = true;
};

}  // namespace tapdeck
