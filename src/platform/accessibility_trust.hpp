#pragma once

namespace tapdeck {

// Whether the system lets this program post input events.
class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;

  virtual bool isTrusted() = 0;
  // Asks the system to show its own trust prompt where it has one; answers the current trust.
  virtual bool requestTrust() = 0;
  // Opens the system's accessibility settings, where there are any.
  virtual void openSettings() = 0;
};

}  // namespace tapdeck
