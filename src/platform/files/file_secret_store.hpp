#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/files/private_json_file.hpp"
#include "platform/secret_store.hpp"

namespace tapdeck {

// Secrets in one owner-only JSON file: {"items": [{"service", "account", "label",
// "data" (Base64)}, ...]}, protected by its 0600 mode in a 0700 directory. Read at
// construction; every change takes the file's lock, reads the file again (another process
// may have changed it), applies the change and rewrites the file atomically. Lookups answer
// from what was read last.
class FileSecretStore final : public SecretStore {
 public:
  // file: normally $XDG_DATA_HOME/tapdeck/keychain.json.
  explicit FileSecretStore(std::filesystem::path file);

  Status add(const SecretItem& item) override;
  Result<Bytes> find(const std::string& service, const std::string& account) override;
  Status replace(const SecretItem& item) override;
  Status remove(const std::string& service, const std::string& account) override;

 private:
  using Key = std::pair<std::string, std::string>;
  using Items = std::map<Key, SecretItem>;

  Items read();
  // Re-reads the file under its lock, applies change to the items read and saves them.
  Status update(const std::function<Status(Items&)>& change);
  Status save(const Items& items);

  std::mutex mutex_;
  PrivateJsonFile file_;
  Items items_;
};

}  // namespace tapdeck
