#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/secret_store.hpp"

namespace tapdeck {

// Secrets in memory. setFailure() makes every later operation fail with that error,
// as a locked or broken store would.
class FakeSecretStore final : public SecretStore {
 public:
  Status add(const SecretItem& item) override;
  Result<Bytes> find(const std::string& service, const std::string& account) override;
  Status remove(const std::string& service, const std::string& account) override;

  void setFailure(std::optional<std::error_code> error);
  // Every item, ordered by (service, account).
  std::vector<SecretItem> items() const;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, SecretItem> items_;
  std::optional<std::error_code> failure_;
};

}  // namespace tapdeck
