/*
 * Turns FrameError values into std::error_code: make_error_code() attaches the single category
 * object, whose message() supplies the text, with a fallback for numbers outside the enum.
 * Categories compare by address, so there must be only one instance.
 */
#include "transport/frame_error.hpp"

#include <string>

namespace tapdeck {
namespace {

class FrameErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "frame"; }
  std::string message(int value) const override {
    switch (static_cast<FrameError>(value)) {
      case FrameError::truncated:
        return "frame truncated";
      case FrameError::tooLarge:
        return "frame too large";
      case FrameError::stalled:
        return "peer stopped reading";
    }
    return "unknown frame error";
  }
};

}  // namespace

const std::error_category& frameErrorCategory() {
  static const FrameErrorCategory category;
  return category;
}

std::error_code make_error_code(FrameError error) {
  return {static_cast<int>(error), frameErrorCategory()};
}

}  // namespace tapdeck
