#pragma once

#include <cstdint>
#include <string>

#include "core/clock.hpp"

namespace tapdeck {

// What one measuring window of a stream produced. Durations are sums in seconds.
struct StreamStats {
  TimePoint start;
  std::int64_t frames = 0;     // packets produced
  std::int64_t keyframes = 0;  // of those
  std::int64_t skips = 0;      // captured frames held back, each one, replaced or not
  std::int64_t bytes = 0;      // encoded frame bytes, without parameter sets and framing
  double encodeTime = 0;       // submission to output
  double roundTripTime = 0;    // packet produced to its acknowledgement
  std::int64_t roundTrips = 0;

  // The log line for a window of elapsed seconds (above 0), for example
  // "60.0 fps, 3.00 Mbit/s, encode 4.0 ms, ack 30.0 ms, keyframes 1, skipped 3".
  std::string line(double elapsed) const;
};

}  // namespace tapdeck
