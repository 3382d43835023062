/*
 * Keeps secrets in a map keyed by service and account, with injected errors stopping an operation
 * before it touches the map. Changes ask writeFailure() first, under the lock they already hold.
 * find() looks only at the lasting failure, so reads go on working once the allowed writes are
 * used up.
 */
#include "platform/fake/fake_secret_store.hpp"

namespace tapdeck {

// Call once per change with mutex_ held, because an allowed call spends one write. After
// failWritesAfter(2, error) the count goes from 2 to 1 to 0 over two changes; the third finds 0
// and fails, and so do later ones.
std::optional<std::error_code> FakeSecretStore::writeFailure() {
  if (failure_) return failure_;
  if (!writeFailure_) return std::nullopt;
  if (writeFailure_->first == 0) return writeFailure_->second;
  --writeFailure_->first;
  return std::nullopt;
}

Status FakeSecretStore::add(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  if (auto error = writeFailure()) return *error;
  // try_emplace leaves an existing item as it was, so a duplicate is refused without altering the
  // stored secret, though the attempt has spent a write.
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

Status FakeSecretStore::replace(const SecretItem& item) {
  std::lock_guard lock(mutex_);
  if (auto error = writeFailure()) return *error;
  items_.insert_or_assign({item.service, item.account}, item);
  return success();
}

Status FakeSecretStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto error = writeFailure()) return *error;
  if (items_.erase({service, account}) == 0) return PlatformError::notFound;
  return success();
}

void FakeSecretStore::setFailure(std::optional<std::error_code> error) {
  std::lock_guard lock(mutex_);
  failure_ = error;
}

void FakeSecretStore::failWritesAfter(int writes, std::error_code error) {
  std::lock_guard lock(mutex_);
  writeFailure_.emplace(writes, error);
}

std::vector<SecretItem> FakeSecretStore::items() const {
  std::lock_guard lock(mutex_);
  std::vector<SecretItem> result;
  for (const auto& [key, item] : items_) result.push_back(item);
  return result;
}

}  // namespace tapdeck
