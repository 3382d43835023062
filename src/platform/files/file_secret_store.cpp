#include "platform/files/file_secret_store.hpp"

#include <optional>

#include "core/base64.hpp"

namespace tapdeck {
namespace {

using nlohmann::json;

constexpr const char* itemsKey = "items";
constexpr const char* fields[] = {"service", "account", "label", "data"};

std::optional<SecretItem> decodeItem(const json& entry) {
  if (!entry.is_object() || entry.size() != std::size(fields)) return std::nullopt;
  for (const char* field : fields) {
    if (!entry.contains(field) || !entry[field].is_string()) return std::nullopt;
  }
  auto data = base64Decode(entry["data"].get<std::string>());
  if (!data) return std::nullopt;
  return SecretItem{entry["service"].get<std::string>(), entry["account"].get<std::string>(),
                    entry["label"].get<std::string>(), std::move(*data)};
}

// Every item must decode and keys must be unique: anything else is not ours to rewrite.
bool isValidDocument(const json& document) {
  if (!document.is_object() || document.size() != 1 || !document.contains(itemsKey) ||
      !document[itemsKey].is_array()) {
    return false;
  }
  std::map<std::pair<std::string, std::string>, bool> seen;
  for (const auto& entry : document[itemsKey]) {
    auto item = decodeItem(entry);
    if (!item || !seen.try_emplace({item->service, item->account}, true).second) return false;
  }
  return true;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file)
    : file_(std::move(file), "secrets", isValidDocument) {
  if (auto document = file_.load()) {
    for (const auto& entry : (*document)[itemsKey]) {
      auto item = decodeItem(entry);
      items_.emplace(Key{item->service, item->account}, std::move(*item));
    }
  }
}

Status FileSecretStore::add(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  Key key{item.service, item.account};
  if (!items_.try_emplace(key, item).second) return PlatformError::duplicateItem;
  auto saved = save();
  if (!saved) items_.erase(key);
  return saved;
}

Result<Bytes> FileSecretStore::find(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto found = items_.find({service, account});
  if (found == items_.end()) return PlatformError::notFound;
  return found->second.data;
}

Status FileSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto found = items_.find({service, account});
  if (found == items_.end()) return PlatformError::notFound;
  SecretItem removed = std::move(found->second);
  items_.erase(found);
  auto saved = save();
  if (!saved) items_.emplace(Key{service, account}, std::move(removed));
  return saved;
}

Status FileSecretStore::save() {
  json items = json::array();
  for (const auto& [key, item] : items_) {
    items.push_back({{"service", item.service},
                     {"account", item.account},
                     {"label", item.label},
                     {"data", base64Encode(item.data)}});
  }
  return file_.save(json{{itemsKey, items}});
}

}  // namespace tapdeck
