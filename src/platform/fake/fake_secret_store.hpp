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
// as a locked or broken store would; failWritesAfter() lets some changes through first, as
// a disk that fills up would.
class FakeSecretStore final : public SecretStore {
 public:
  Status add(const SecretItem& item) override;
  Result<Bytes> find(const std::string& service, const std::string& account) override;
  Status replace(const SecretItem& item) override;
  Status remove(const std::string& service, const std::string& account) override;

  void setFailure(std::optional<std::error_code> error);
  // The next `writes` changes (add, replace, remove) succeed, later ones fail with error.
  void failWritesAfter(int writes, std::error_code error);
  // Every item, ordered by (service, account).
  std::vector<SecretItem> items() const;

 private:
  using Key = std::pair<std::string, std::string>;

  mutable std::mutex mutex_;
  std::map<Key, SecretItem> items_;
  std::optional<std::error_code> failure_;
  std::optional<std::pair<int, std::error_code>> writeFailure_;  // writes left, then error

  std::optional<std::error_code> writeFailure();
};

}  // namespace tapdeck
