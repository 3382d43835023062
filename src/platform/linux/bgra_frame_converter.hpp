#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_frame.hpp"

namespace tapdeck {

// X11's 32-bit pixels (bytes B, G, R, X in memory) to I420 of another size, through libyuv:
// converted at the source size first, then the three planes scaled (bilinear). Converting
// first touches each 4-byte source pixel once and scales 1.5 bytes per pixel afterwards;
// scaling the 4-byte pixels first measured slower (bench_screen compares both).
//
// Frames come from a small pool: a frame is written again only once nobody else holds it, so
// a delivered frame never changes, and a steady stream costs no allocation. One thread.
class BgraFrameConverter {
 public:
  BgraFrameConverter(int width, int height) : width_(width), height_(height) {}

  int width() const { return width_; }
  int height() const { return height_; }

  // The picture of sourceWidth × sourceHeight pixels, rows stride bytes apart.
  VideoFramePtr convert(const std::uint8_t* pixels, int stride, int sourceWidth, int sourceHeight);

 private:
  std::shared_ptr<VideoFrame> freeFrame();

  const int width_;
  const int height_;
  std::vector<std::shared_ptr<VideoFrame>> pool_;
  // The picture at the source size, when it differs from the delivered size.
  VideoFrame sourceSized_;
};

}  // namespace tapdeck
