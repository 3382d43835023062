/*
 * Formats the totals of one measuring window as rates and averages.
 */
#include "screen/stream_stats.hpp"

#include <spdlog/fmt/fmt.h>

namespace tapdeck {

std::string StreamStats::line(double elapsed) const {
  const double fps = static_cast<double>(frames) / elapsed;
  // 1,875,000 bytes in 5 s give 3.00 Mbit/s.
  const double megabits = static_cast<double>(bytes) * 8 / elapsed / 1'000'000;
  // A window without frames shows 0 instead of dividing by zero; 0.24 s over 60 frames gives 4.0
  // ms.
  const double encodeMs = frames >= 1 ? encodeTime / static_cast<double>(frames) * 1000 : 0;
  const double ackMs = roundTrips >= 1 ? roundTripTime / static_cast<double>(roundTrips) * 1000 : 0;
  return fmt::format(
      "{:.1f} fps, {:.2f} Mbit/s, encode {:.1f} ms, ack {:.1f} ms, keyframes {}, "
      "skipped {}",
      fps, megabits, encodeMs, ackMs, keyframes, skips);
}

}  // namespace tapdeck
