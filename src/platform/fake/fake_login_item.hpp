#pragma once

#include <optional>
#include <system_error>

#include "platform/login_item.hpp"

namespace tapdeck {

// A login item that only remembers its state and counts the calls made to it.
class FakeLoginItem final : public LoginItem {
 public:
  LoginItemStatus status() const override { return status_; }
  Status registerItem() override;
  Status unregisterItem() override;

  void setStatus(LoginItemStatus status) { status_ = status; }
  // Later register and unregister calls fail with this error and change nothing.
  void setFailure(std::optional<std::error_code> error) { failure_ = error; }
  int registerCalls() const { return registerCalls_; }
  int unregisterCalls() const { return unregisterCalls_; }

 private:
  LoginItemStatus status_ = LoginItemStatus::notRegistered;
  std::optional<std::error_code> failure_;
  int registerCalls_ = 0;
  int unregisterCalls_ = 0;
};

}  // namespace tapdeck
