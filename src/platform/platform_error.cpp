/*
 * Lets PlatformError values travel as std::error_code, with one shared category supplying their
 * texts.
 */
#include "platform/platform_error.hpp"

#include <string>

namespace tapdeck {
namespace {

class PlatformCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform"; }
  std::string message(int value) const override {
    switch (static_cast<PlatformError>(value)) {
      case PlatformError::notFound:
        return "not found";
      case PlatformError::duplicateItem:
        return "item exists already";
      case PlatformError::unavailable:
        return "service unavailable";
      case PlatformError::corruptData:
        return "stored data is damaged";
    }
    // Reached when the number matches no enumerator, as an error_code can hold any int.
    return "unknown platform error";
  }
};

}  // namespace

const std::error_category& platformCategory() {
  // Categories compare by address, so every code must refer to this single instance, built on
  // first use.
  static const PlatformCategory category;
  return category;
}

std::error_code make_error_code(PlatformError error) {
  return {static_cast<int>(error), platformCategory()};
}

}  // namespace tapdeck
