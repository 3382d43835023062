/*
 * Appends a key for each storedChanged() call, repeats included, under a mutex of its own.
 */
#include "platform/fake/fake_user_defaults.hpp"

namespace tapdeck {

std::vector<std::string> FakeUserDefaults::writtenKeys() const {
  std::lock_guard lock(mutex_);
  return written_;
}

void FakeUserDefaults::storedChanged(const std::string& key) {
  std::lock_guard lock(mutex_);
  written_.push_back(key);
}

}  // namespace tapdeck
