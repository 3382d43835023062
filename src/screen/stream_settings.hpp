#pragma once

#include <cstdint>

#include "platform/screen_capture.hpp"
#include "platform/video_encoder.hpp"

namespace tapdeck {

// The picture size of a stream, in pixels: even, never larger than the display, and for a
// request below 320 x 240 as if 320 x 240 had been asked.
struct CaptureSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const CaptureSize&, const CaptureSize&) = default;
};

// The display's size in pixels (points times its scale, 2 where the desktop does not say)
// shrunk, keeping its proportions, to fit maxWidth x maxHeight. Any request (zero, negative,
// huge) gives a usable answer; a display without a size gives 0 x 0.
CaptureSize captureSize(const CaptureDisplay& display, std::int64_t maxWidth,
                        std::int64_t maxHeight);

// At most 60 frames a second, at that size.
CaptureConfiguration captureConfiguration(CaptureSize size);

// Interactive H.264 at that size: 3 bits per pixel per second on average, 60 frames a second
// expected, a key frame at least every 30 seconds.
EncoderSettings encoderSettings(CaptureSize size);

}  // namespace tapdeck
