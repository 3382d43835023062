#pragma once

#include <chrono>

#include "protocol/coding_shape.hpp"

namespace tapdeck {

// A point in time as the protocol stores it: seconds since 2001-01-01 00:00:00 UTC, fraction
// allowed. Kept as that double so that a stored date reads back exactly as it was written.
struct Date {
  // 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
  static constexpr double referenceUnixSeconds = 978307200.0;

  double secondsSinceReferenceDate = 0;

  static Date fromTimePoint(std::chrono::system_clock::time_point time) {
    const std::chrono::duration<double> sinceEpoch = time.time_since_epoch();
    return {sinceEpoch.count() - referenceUnixSeconds};
  }

  std::chrono::system_clock::time_point timePoint() const {
    const std::chrono::duration<double> sinceEpoch(secondsSinceReferenceDate +
                                                   referenceUnixSeconds);
    return std::chrono::system_clock::time_point(
        std::chrono::round<std::chrono::system_clock::duration>(sinceEpoch));
  }

  auto operator<=>(const Date&) const = default;
};

template <>
struct Coding<Date> {
  static constexpr auto shape = wrapper<Date>(&Date::secondsSinceReferenceDate);
};

}  // namespace tapdeck
