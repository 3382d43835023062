#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include "platform/files/private_json_file.hpp"
#include "platform/secret_store.hpp"

namespace tapdeck {

// Secrets in one owner-only JSON file: {"items": [{"service", "account", "label",
// "data" (Base64)}, ...]}, protected by its 0600 mode in a 0700 directory. Loaded once;
// every change rewrites the file atomically and is undone in memory if that fails.
class FileSecretStore final : public SecretStore {
 public:
  // file: normally $XDG_DATA_HOME/tapdeck/keychain.json.
  explicit FileSecretStore(std::filesystem::path file);

  Status add(const SecretItem& item) override;
  Result<Bytes> find(const std::string& service, const std::string& account) override;
  Status remove(const std::string& service, const std::string& account) override;

 private:
  using Key = std::pair<std::string, std::string>;

  Status save();

  std::mutex mutex_;
  PrivateJsonFile file_;
  std::map<Key, SecretItem> items_;
};

}  // namespace tapdeck
