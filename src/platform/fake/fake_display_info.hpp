#pragma once

#include <mutex>

#include "platform/display_info.hpp"

namespace tapdeck {

// A main display of fixed bounds, 1920 x 1080 at the origin unless set otherwise.
class FakeDisplayInfo final : public DisplayInfo {
 public:
  static constexpr DisplayBounds defaultBounds{0, 0, 1920, 1080};

  explicit FakeDisplayInfo(DisplayBounds bounds = defaultBounds) : bounds_(bounds) {}

  DisplayBounds mainDisplayBounds() const override {
    std::lock_guard lock(mutex_);
    return bounds_;
  }
  void setBounds(DisplayBounds bounds) {
    std::lock_guard lock(mutex_);
    bounds_ = bounds;
  }

 private:
  mutable std::mutex mutex_;
  DisplayBounds bounds_;
};

}  // namespace tapdeck
