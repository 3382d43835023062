#pragma once

#include <chrono>

namespace tapdeck {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Seconds as a Duration, for the protocol's fractional delays (0.5 s, 1.5 s, ...).
constexpr Duration seconds(double value) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// Every "now" goes through a Clock so that tests can drive time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for timers and timeouts.
  virtual TimePoint now() const = 0;
  // Calendar time, for stored dates.
  virtual WallTime wallNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace tapdeck
