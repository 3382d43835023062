#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_frame.hpp"

namespace tapdeck::testing {

// A picture an encoder has real work on: eight colour bars over the top half, a luma gradient
// under them, and a small checkerboard that moves with step so that consecutive pictures
// differ. Values are I420 studio range.
inline VideoFramePtr makeTestPicture(int width, int height, int step = 0) {
  struct Colour {
    std::uint8_t y, u, v;
  };
  // White, yellow, cyan, green, magenta, red, blue, black (75% bars).
  static constexpr Colour bars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                    {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                    {35, 212, 114},  {16, 128, 128}};
  auto frame = std::make_shared<VideoFrame>();
  frame->width = width;
  frame->height = height;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  frame->y.resize(w * h);
  frame->u.resize(w * h / 4);
  frame->v.resize(w * h / 4);
  for (std::size_t row = 0; row < h; ++row) {
    for (std::size_t column = 0; column < w; ++column) {
      std::uint8_t luma;
      if (row < h / 2) {
        luma = bars[column * 8 / w].y;
      } else {
        luma = static_cast<std::uint8_t>(16 + column * 219 / w);
      }
      // The moving checkerboard: 16-pixel squares in a 128-pixel band.
      const std::size_t x = column + static_cast<std::size_t>(step) * 8;
      if (row >= h / 2 + 16 && row < h / 2 + 144 && column < 256 &&
          ((x / 16 + row / 16) % 2 == 0)) {
        luma = 235;
      }
      frame->y[row * w + column] = luma;
    }
  }
  for (std::size_t row = 0; row < h / 2; ++row) {
    for (std::size_t column = 0; column < w / 2; ++column) {
      const bool top = row < h / 4;
      const Colour colour = top ? bars[column * 2 * 8 / w] : Colour{0, 128, 128};
      frame->u[row * w / 2 + column] = colour.u;
      frame->v[row * w / 2 + column] = colour.v;
    }
  }
  return frame;
}

// Peak signal-to-noise ratio of two planes of equal size, in dB (99 when identical).
inline double planePsnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  double squared = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const double difference = static_cast<double>(a[index]) - static_cast<double>(b[index]);
    squared += difference * difference;
  }
  if (squared == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / squared);
}

}  // namespace tapdeck::testing
