#pragma once

#include <mutex>
#include <optional>

#include "platform/cursor_image.hpp"

namespace tapdeck {

// The cursor picture the test sets; none until then. Counts the reads.
class FakeCursorImageSource final : public CursorImageSource {
 public:
  std::optional<CursorImage> currentCursor() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    return image_;
  }

  void setImage(std::optional<CursorImage> image) {
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<CursorImage> image_;
  int reads_ = 0;
};

}  // namespace tapdeck
