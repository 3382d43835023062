#include "platform/files/file_user_defaults.hpp"

#include "core/base64.hpp"
#include "core/log.hpp"

namespace tapdeck {
namespace {

using nlohmann::json;

constexpr const char* dataKey = "data";

std::optional<UserDefaults::Value> decodeValue(const json& value) {
  if (value.is_boolean()) return UserDefaults::Value(value.get<bool>());
  if (value.is_string()) return UserDefaults::Value(value.get<std::string>());
  if (value.is_object() && value.size() == 1 && value.contains(dataKey) &&
      value[dataKey].is_string()) {
    if (auto bytes = base64Decode(value[dataKey].get<std::string>())) {
      return UserDefaults::Value(std::move(*bytes));
    }
  }
  return std::nullopt;
}

json encodeValue(const UserDefaults::Value& value) {
  struct Encoder {
    json operator()(bool flag) const { return flag; }
    json operator()(const std::string& text) const { return text; }
    json operator()(const Bytes& data) const { return json{{dataKey, base64Encode(data)}}; }
  };
  return std::visit(Encoder{}, value);
}

// Every entry must decode: a file with anything else in it is not ours to rewrite.
bool isValidSettingsDocument(const json& document) {
  if (!document.is_object()) return false;
  for (const auto& [key, value] : document.items()) {
    if (!decodeValue(value)) return false;
  }
  return true;
}

UserDefaults::Table decodeTable(const std::optional<json>& document) {
  UserDefaults::Table table;
  if (!document) return table;
  for (const auto& [key, value] : document->items()) table.emplace(key, *decodeValue(value));
  return table;
}

json encodeTable(const UserDefaults::Table& table) {
  json document = json::object();
  for (const auto& [key, value] : table) document[key] = encodeValue(value);
  return document;
}

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file)
    : file_(std::move(file), "settings", isValidSettingsDocument) {
  // Under the lock, so that a file being replaced is never mistaken for a damaged one and
  // moved aside; without it (a read-only directory) the file, always whole, is read anyway.
  auto held = file_.lock();
  replaceStoredValues(decodeTable(file_.load()));
}

bool FileUserDefaults::lastSaveSucceeded() const {
  std::lock_guard lock(fileMutex_);
  return lastSaveSucceeded_;
}

void FileUserDefaults::setValue(const std::string& key, Value value) {
  change(key, std::move(value));
}

void FileUserDefaults::remove(const std::string& key) { change(key, std::nullopt); }

void FileUserDefaults::change(const std::string& key, std::optional<Value> value) {
  std::lock_guard lock(fileMutex_);
  unwritten_.insert_or_assign(key, std::move(value));
  auto held = file_.lock();
  Table table = held ? decodeTable(file_.load()) : storedValues();
  const Table before = table;
  for (const auto& [changedKey, changedValue] : unwritten_) {
    if (changedValue) {
      table.insert_or_assign(changedKey, *changedValue);
    } else {
      table.erase(changedKey);
    }
  }
  // Readers see the change at once, whether or not it reaches the disk.
  replaceStoredValues(table);
  if (held && table == before) {  // e.g. removing what is not there: nothing to write
    unwritten_.clear();
    return;
  }
  Status saved = held ? file_.save(encodeTable(table)) : Status(held.error());
  lastSaveSucceeded_ = saved.ok();
  if (saved) {
    unwritten_.clear();
    return;
  }
  logger("platform")
      ->warn("cannot save settings to {}: {}", file_.path().string(), saved.error().message());
}

}  // namespace tapdeck
