#pragma once

#include <optional>
#include <string>

#include "platform/accessibility_trust.hpp"

namespace tapdeck {

// On X11 nothing needs granting: input can be posted wherever the server offers the XTEST
// extension. Each query asks the server afresh, so a server that comes up later counts.
class X11AccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit X11AccessibilityTrust(std::optional<std::string> displayName)
      : displayName_(std::move(displayName)) {}

  bool isTrusted() override;
  // There is no prompt to show: answers like isTrusted().
  bool requestTrust() override;
  // There are no settings to open: only logs why input cannot be posted.
  void openSettings() override;

 private:
  std::optional<std::string> displayName_;
};

// True when an X server answers at displayName and offers XTEST.
bool x11OffersInputInjection(const std::optional<std::string>& displayName);

}  // namespace tapdeck
