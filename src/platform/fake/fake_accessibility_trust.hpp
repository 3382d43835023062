#pragma once

#include <atomic>

#include "platform/accessibility_trust.hpp"

namespace tapdeck {

// Trust as a test sets it. With grantOnRequest, requestTrust() grants trust the way a user
// answering the system prompt would.
class FakeAccessibilityTrust final : public AccessibilityTrust {
 public:
  explicit FakeAccessibilityTrust(bool trusted = true) : trusted_(trusted) {}

  bool isTrusted() override { return trusted_; }
  bool requestTrust() override {
    ++requestCalls_;
    if (grantOnRequest_) trusted_ = true;
    return trusted_;
  }
  InputAccessProblem problem() override { return problem_; }
  void openSettings() override { ++openSettingsCalls_; }

  void setTrusted(bool trusted) { trusted_ = trusted; }
  void setProblem(InputAccessProblem problem) { problem_ = problem; }
  void setGrantOnRequest(bool grant) { grantOnRequest_ = grant; }
  int requestCalls() const { return requestCalls_; }
  int openSettingsCalls() const { return openSettingsCalls_; }

 private:
  std::atomic<bool> trusted_;
  std::atomic<bool> grantOnRequest_{false};
  std::atomic<InputAccessProblem> problem_{InputAccessProblem::noInputExtension};
  std::atomic<int> requestCalls_{0};
  std::atomic<int> openSettingsCalls_{0};
};

}  // namespace tapdeck
