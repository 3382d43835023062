/*
 * Turns a display and a requested maximum into an even picture size, then into capture and encoder
 * settings. Both settings functions should get the same captureSize() result, so that capture and
 * encoder agree.
 */
#include "screen/stream_settings.hpp"

#include <algorithm>
#include <cmath>

namespace tapdeck {
namespace {

// No display comes near this; it keeps the conversions to integers defined whatever a
// backend reports.
constexpr double largestPixelCount = 1 << 20;

// Truncated, then the lowest bit cleared.
double evenPixels(double pixels) {
  // For example 1663.7 becomes 1663, then 1662.
  return static_cast<double>(static_cast<std::int64_t>(pixels) & ~std::int64_t{1});
}

}  // namespace

CaptureSize captureSize(const CaptureDisplay& display, std::int64_t maxWidth,
                        std::int64_t maxHeight) {
  const double scale =
      display.scale && *display.scale > 0 && std::isfinite(*display.scale) ? *display.scale : 2.0;
  const double pw = display.widthPoints * scale;
  const double ph = display.heightPoints * scale;
  // NaN fails both comparisons, so it counts as unusable too.
  const auto usable = [](double pixels) { return pixels >= 1 && pixels <= largestPixelCount; };
  if (!usable(pw) || !usable(ph)) return {};
  // The tighter side decides, and 1.0 prevents enlarging. For 2880 x 1800 pixels and a request of
  // 1280 x 720 the ratios are 0.444 and 0.4, so f is 0.4 and the result 1152 x 720.
  const double f = std::min({1.0, static_cast<double>(std::max<std::int64_t>(maxWidth, 320)) / pw,
                             static_cast<double>(std::max<std::int64_t>(maxHeight, 240)) / ph});
  return {evenPixels(pw * f), evenPixels(ph * f)};
}

CaptureConfiguration captureConfiguration(CaptureSize size) {
  return {.width = static_cast<int>(size.width),
          .height = static_cast<int>(size.height),
          .maxFramesPerSecond = 60};
}

EncoderSettings encoderSettings(CaptureSize size) {
  EncoderSettings settings;
  settings.width = static_cast<int>(size.width);
  settings.height = static_cast<int>(size.height);
  // 1152 x 720 gives 2,488,320 bits per second.
  settings.averageBitRate = static_cast<std::int64_t>(size.width * size.height * 3);
  settings.expectedFrameRate = 60;
  settings.maxKeyFrameInterval = std::chrono::seconds(30);
  return settings;
}

}  // namespace tapdeck
