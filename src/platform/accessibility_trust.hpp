#pragma once

namespace tapdeck {

// Why input events cannot be posted; each has its own explanation for the user.
enum class InputAccessProblem {
  noInputExtension,  // the display server offers no way to post input events
  waylandSession,    // posted events would reach only the few programs running under X
  noDisplayServer,   // no display server answers
};

// Whether the system lets this program post input events.
class AccessibilityTrust {
 public:
  virtual ~AccessibilityTrust() = default;

  virtual bool isTrusted() = 0;
  // Why isTrusted() is false; meaningless while it is true.
  virtual InputAccessProblem problem() = 0;
  // Asks the system to show its own trust prompt where it has one; answers the current trust.
  virtual bool requestTrust() = 0;
  // Opens the system's accessibility settings, where there are any.
  virtual void openSettings() = 0;
};

}  // namespace tapdeck
