#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_frame.hpp"

namespace tapdeck {

// X11's 32-bit pixels (bytes B, G, R, X in memory) to I420 of another size, through libyuv:
// the BGRA picture scaled first (bilinear), then converted at the delivered size. Converting
// the full picture first and scaling its three planes measured about 1.5 times slower at
// 1920×1080 to 1280×720 (bench_screen compares both): the conversion is the dearer step, and
// it then runs on fewer pixels.
//
// Frames come from a small pool: a frame is written again only once nobody else holds it, so
// a delivered frame never changes, and a steady stream costs no allocation. One thread.
class BgraFrameConverter {
 public:
  BgraFrameConverter(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }

  // The picture of sourceWidth × sourceHeight pixels, rows stride bytes apart, grabbed from
  // grabbedAt on (VideoFrame::grabbedAt).
  VideoFramePtr convert(const std::uint8_t* pixels, int stride, int sourceWidth, int sourceHeight,
                        std::chrono::steady_clock::time_point grabbedAt = {});

 private:
  std::shared_ptr<VideoFrame> freeFrame();

  const int width_;
  const int height_;
  std::vector<std::shared_ptr<VideoFrame>> pool_;
  // The BGRA picture at the delivered size, when the source's differs.
  std::vector<std::uint8_t> scaled_;
};

}  // namespace tapdeck
