/*
 * Looks a key up in two layers, stored values before registered ones, and narrows the variant
 * found to the type asked for. One mutex guards both layers. Setting or removing a value edits the
 * stored layer under the lock and calls storedChanged() once it is released.
 */
#include "platform/user_defaults.hpp"

namespace tapdeck {
namespace {

// The held alternative must match exactly and nothing is converted: the string "true" read as a
// bool gives nothing.
template <class T>
std::optional<T> valueAs(const std::optional<UserDefaults::Value>& value) {
  if (!value) return std::nullopt;
  if (const T* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

}  // namespace

// A stored string hides a registered true and reads as false.
bool UserDefaults::boolForKey(const std::string& key) const {
  return valueAs<bool>(value(key)).value_or(false);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  return valueAs<std::string>(value(key));
}

std::optional<Bytes> UserDefaults::dataForKey(const std::string& key) const {
  return valueAs<Bytes>(value(key));
}

void MemoryUserDefaults::registerDefaults(const Table& values) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : values) registered_.insert_or_assign(key, value);
}

std::optional<UserDefaults::Value> MemoryUserDefaults::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto found = stored_.find(key); found != stored_.end()) return found->second;
  if (auto found = registered_.find(key); found != registered_.end()) return found->second;
  return std::nullopt;
}

void MemoryUserDefaults::setValue(const std::string& key, Value value) {
  {
    std::lock_guard lock(mutex_);
    stored_.insert_or_assign(key, std::move(value));
  }
  // The mutex is not recursive, so an override calling storedValues() under the lock would
  // deadlock.
  storedChanged(key);
}

void MemoryUserDefaults::remove(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    // Without a stored value nothing changes, so storedChanged() is not called, even when a
    // default is registered.
    if (stored_.erase(key) == 0) return;
  }
  storedChanged(key);
}

UserDefaults::Table MemoryUserDefaults::storedValues() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

void MemoryUserDefaults::replaceStoredValues(Table stored) {
  std::lock_guard lock(mutex_);
  stored_ = std::move(stored);
}

}  // namespace tapdeck
