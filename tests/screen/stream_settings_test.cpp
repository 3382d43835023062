/*
 * Checks the pure calculations behind a stream: the capture size for a display and a request, the
 * encoder settings for that size, and the text of the statistics line. The functions keep no
 * state, so each case is just input and expected output.
 */
#include "screen/stream_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "screen/stream_stats.hpp"

namespace tapdeck {
namespace {

TEST(CaptureSize, FitsTheRequestKeepingProportionsEvenAndNeverEnlarged) {
  // The largest possible limit shows that fitting does not overflow when a phone sends an extreme
  // number.
  constexpr auto huge = std::numeric_limits<std::int64_t>::max();
  constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double widthPoints, heightPoints;
    std::optional<double> scale;
    std::int64_t maxWidth, maxHeight;
    CaptureSize expected;
  };
  // The second case in numbers: 100 x 100 is raised to 320 x 240, the width allows 320 / 1920 =
  // 1/6, and 1080 / 6 gives 180. Zero and negative requests end the same way. A display with a
  // zero, negative or absurdly large side gives 0 x 0, which callers must treat as no size.
  const Case cases[] = {
      {1440, 900, 2.0, 1170, 2532, {1170, 730}},  // 731.25 rounds down to even
      {1920, 1080, 1.0, 100, 100, {320, 180}},    // small requests count as 320 x 240
      {1280, 800, 2.0, 4000, 4000, {2560, 1600}},
      {731, 500, 1.0, 4000, 4000, {730, 500}},              // odd width
      {1440, 900, std::nullopt, 4000, 4000, {2880, 1800}},  // scale 2 when not known
      {1440, 900, nan, 4000, 4000, {2880, 1800}},
      {1920, 1080, 1.0, 0, 0, {320, 180}},
      {1920, 1080, 1.0, -5, -7, {320, 180}},
      {1920, 1080, 1.0, huge, huge, {1920, 1080}},
      {1920, 1080, 1.0, huge, 540, {960, 540}},
      {0, 0, 1.0, 1280, 720, {0, 0}},  // a display without a size
      {-1920, 1080, 1.0, 1280, 720, {0, 0}},
      {1e300, 1e300, 1.0, 1280, 720, {0, 0}},
  };
  for (const auto& c : cases) {
    const CaptureDisplay display{
        .id = 1, .widthPoints = c.widthPoints, .heightPoints = c.heightPoints, .scale = c.scale};
    EXPECT_EQ(captureSize(display, c.maxWidth, c.maxHeight), c.expected)
        << c.widthPoints << "x" << c.heightPoints << " asked " << c.maxWidth << "x" << c.maxHeight;
  }
}

TEST(EncoderSettings, ThreeBitsPerPixelAtSixtyFramesAKeyFrameEveryThirtySeconds) {
  const auto small = encoderSettings({1170, 730});
  EXPECT_EQ(small.width, 1170);
  EXPECT_EQ(small.height, 730);
  EXPECT_EQ(small.averageBitRate, 2'562'300);
  EXPECT_EQ(small.expectedFrameRate, 60);
  EXPECT_EQ(small.maxKeyFrameInterval, std::chrono::seconds(30));
  EXPECT_EQ(encoderSettings({2560, 1600}).averageBitRate, 12'288'000);
}

TEST(StreamStats, LineGivesRatesAndAveragesOverTheWindow) {
  StreamStats stats;
  // Over 3.5 s, 210 frames give 60 fps and 1,312,500 * 8 bits give 3.00 Mbit/s. Encoding averages
  // 0.84 s / 210 = 4 ms. The acknowledgement time is divided by its own count: 6.0 s / 200 = 30
  // ms.
  stats.frames = 210;
  stats.bytes = 1'312'500;
  stats.encodeTime = 0.84;
  stats.roundTrips = 200;
  stats.roundTripTime = 6.0;
  stats.keyframes = 1;
  stats.skips = 3;
  EXPECT_EQ(stats.line(3.5),
            "60.0 fps, 3.00 Mbit/s, encode 4.0 ms, ack 30.0 ms, keyframes 1, skipped 3");
  // Nothing produced or acknowledged: no division by zero.
  EXPECT_EQ(StreamStats{}.line(4.0),
            "0.0 fps, 0.00 Mbit/s, encode 0.0 ms, ack 0.0 ms, keyframes 0, skipped 0");
}

}  // namespace
}  // namespace tapdeck
