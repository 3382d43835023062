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
bool isValidDocument(const json& document) {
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

}  // namespace

FileUserDefaults::FileUserDefaults(std::filesystem::path file)
    : file_(std::move(file), "settings", isValidDocument) {
  replaceStoredValues(decodeTable(file_.load()));
}

bool FileUserDefaults::lastSaveSucceeded() const {
  std::lock_guard lock(fileMutex_);
  return lastSaveSucceeded_;
}

void FileUserDefaults::storedChanged(const std::string& /*key*/) {
  std::lock_guard lock(fileMutex_);
  // Snapshot under the file lock: the last writer always writes the newest table.
  json document = json::object();
  for (const auto& [key, value] : storedValues()) document[key] = encodeValue(value);
  auto saved = file_.save(document);
  lastSaveSucceeded_ = saved.ok();
  if (!saved) {
    logger("platform")
        ->warn("cannot save settings to {}: {}", file_.path().string(), saved.error().message());
  }
}

}  // namespace tapdeck
