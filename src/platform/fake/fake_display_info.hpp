#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/display_info.hpp"

namespace tapdeck {

// A main display of fixed bounds, 1920 x 1080 at the origin unless set otherwise. The active
// displays are the main one alone until a test lays out several.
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

  std::vector<DisplayBounds> activeDisplays() const override {
    std::lock_guard lock(mutex_);
    return displays_ ? *displays_ : std::vector<DisplayBounds>{bounds_};
  }
  // In the desktop's order; the main display's bounds stay what setBounds() said. Nothing:
  // the main display alone again.
  void setActiveDisplays(std::optional<std::vector<DisplayBounds>> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
  }

 private:
  mutable std::mutex mutex_;
  DisplayBounds bounds_;
  std::optional<std::vector<DisplayBounds>> displays_;
};

}  // namespace tapdeck
