/*
 * Counts a call before looking at the injected failure, so refused attempts are counted too and
 * leave the status alone.
 */
#include "platform/fake/fake_login_item.hpp"

namespace tapdeck {

Status FakeLoginItem::registerItem() {
  ++registerCalls_;
  if (failure_) return *failure_;
  status_ = LoginItemStatus::enabled;
  return success();
}

Status FakeLoginItem::unregisterItem() {
  ++unregisterCalls_;
  if (failure_) return *failure_;
  status_ = LoginItemStatus::notRegistered;
  return success();
}

}  // namespace tapdeck
