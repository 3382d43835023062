#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tapdeck {

// One captured picture in 8-bit 4:2:0 (I420): the full-size luma plane, then the two
// quarter-size chroma planes, each without row padding. Immutable once captured, so that the
// streamer can keep the last one for refreshes while the capture fills the next.
struct VideoFrame {
  int width = 0;                // even
  int height = 0;               // even
  std::vector<std::uint8_t> y;  // width × height
  std::vector<std::uint8_t> u;  // width/2 × height/2
  std::vector<std::uint8_t> v;  // width/2 × height/2
  // When the capture began to grab it, for the timing probe; the epoch when that is off.
  std::chrono::steady_clock::time_point grabbedAt{};
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

}  // namespace tapdeck
