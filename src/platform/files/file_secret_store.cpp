/*
 * Holds the secrets in a map keyed by service and account and mirrors them to one JSON document.
 * Adding, replacing and removing each hand a small change function to update(), which does the
 * locking, re-reading and saving for all three. find() takes only the mutex and looks in the map,
 * so what another process wrote becomes visible here after the next update().
 */
#include "platform/files/file_secret_store.hpp"

#include <optional>

#include "core/base64.hpp"

namespace tapdeck {
namespace {

using nlohmann::json;

constexpr const char* itemsKey = "items";
constexpr const char* fields[] = {"service", "account", "label", "data"};

// Exactly the four known fields are accepted. An entry with a fifth is refused, since save()
// writes only these four and would lose the extra one.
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
bool isValidSecretsDocument(const json& document) {
  // A second top-level key is refused for the same reason: save() writes nothing but the item
  // list.
  if (!document.is_object() || document.size() != 1 || !document.contains(itemsKey) ||
      !document[itemsKey].is_array()) {
    return false;
  }
  std::map<std::pair<std::string, std::string>, bool> seen;
  for (const auto& entry : document[itemsKey]) {
    auto item = decodeItem(entry);
    // try_emplace reports false for a repeated service and account pair; the map could hold only
    // one of the two secrets.
    if (!item || !seen.try_emplace({item->service, item->account}, true).second) return false;
  }
  return true;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file)
    : file_(std::move(file), "secrets", isValidSecretsDocument) {
  // Under the lock, so that a file being replaced is never mistaken for a damaged one and
  // moved aside. Without it (a read-only directory) the file is still read: writers replace
  // it by rename, so it is always whole.
  auto held = file_.lock();
  items_ = read();
}

FileSecretStore::Items FileSecretStore::read() {
  Items items;
  if (auto document = file_.load()) {
    for (const auto& entry : (*document)[itemsKey]) {
      // Dereferenced below without a check: load() returns only documents that passed
      // isValidSecretsDocument(), where each entry has already been decoded once.
      auto item = decodeItem(entry);
      items.emplace(Key{item->service, item->account}, std::move(*item));
    }
  }
  return items;
}

// The mutex orders threads using this object and the file lock orders processes. If the file lock
// cannot be had, nothing is read or changed and the map stays as it was.
Status FileSecretStore::update(const std::function<Status(Items&)>& change) {
  std::lock_guard lock(mutex_);
  auto held = file_.lock();
  if (!held) return held.error();
  items_ = read();
  // The change works on a copy, so when it is refused or the save fails, items_ still matches what
  // was just read from the file.
  Items changed = items_;
  if (auto applied = change(changed); !applied) return applied;
  auto saved = save(changed);
  if (saved) items_ = std::move(changed);
  return saved;
}

Status FileSecretStore::add(const SecretItem& item) {
  return update([&](Items& items) -> Status {
    // An existing secret is left as it is; the refusal makes update() return before anything is
    // written.
    if (!items.try_emplace(Key{item.service, item.account}, item).second) {
      return PlatformError::duplicateItem;
    }
    return success();
  });
}

Result<Bytes> FileSecretStore::find(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  auto found = items_.find({service, account});
  if (found == items_.end()) return PlatformError::notFound;
  return found->second.data;
}

Status FileSecretStore::replace(const SecretItem& item) {
  // Inserts when the key is new, so unlike remove() this does not report notFound.
  return update([&](Items& items) -> Status {
    items.insert_or_assign(Key{item.service, item.account}, item);
    return success();
  });
}

Status FileSecretStore::remove(const std::string& service, const std::string& account) {
  return update([&](Items& items) -> Status {
    if (items.erase({service, account}) == 0) return PlatformError::notFound;
    return success();
  });
}

// The map is sorted by service and then account, so the order of earlier changes does not affect
// the order in the file.
Status FileSecretStore::save(const Items& items) {
  json list = json::array();
  for (const auto& [key, item] : items) {
    list.push_back({{"service", item.service},
                    {"account", item.account},
                    {"label", item.label},
                    {"data", base64Encode(item.data)}});
  }
  return file_.save(json{{itemsKey, list}});
}

}  // namespace tapdeck
