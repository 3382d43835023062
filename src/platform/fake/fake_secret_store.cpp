#include "platform/fake/fake_secret_store.hpp"

namespace tapdeck {

Status FakeSecretStore::add(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  if (!items_.try_emplace({item.service, item.account}, item).second) {
    return PlatformError::duplicateItem;
  }
  return success();
}

Result<Bytes> FakeSecretStore::find(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  auto found = items_.find({service, account});
  if (found == items_.end()) return PlatformError::notFound;
  return found->second.data;
}

Status FakeSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (failure_) return *failure_;
  if (items_.erase({service, account}) == 0) return PlatformError::notFound;
  return success();
}

void FakeSecretStore::setFailure(std::optional<std::error_code> error) {
  std::lock_guard lock(mutex_);
  failure_ = error;
}

std::vector<SecretItem> FakeSecretStore::items() const {
  std::lock_guard lock(mutex_);
  std::vector<SecretItem> result;
  for (const auto& [key, item] : items_) result.push_back(item);
  return result;
}

}  // namespace tapdeck
