#pragma once

#include "core/result.hpp"

namespace tapdeck {

enum class LoginItemStatus {
  notRegistered,
  enabled,
  requiresApproval,  // registered but waiting for the user's consent; counts as off
};

// Whether this program starts when the user logs in. Failures carry a description
// (error().message()) for the log.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  virtual LoginItemStatus status() const = 0;
  virtual Status registerItem() = 0;
  virtual Status unregisterItem() = 0;
};

}  // namespace tapdeck
