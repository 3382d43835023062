#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/user_defaults.hpp"

namespace tapdeck {

// Settings in memory; remembers which keys were written (set or removed), in order.
class FakeUserDefaults final : public MemoryUserDefaults {
 public:
  using MemoryUserDefaults::MemoryUserDefaults;

  std::vector<std::string> writtenKeys() const;

 protected:
  void storedChanged(const std::string& key) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> written_;
};

}  // namespace tapdeck
