#include "platform/video/bgra_frame_converter.hpp"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <atomic>
#include <cstddef>

namespace tapdeck {
namespace {

// Enough for the frame being filled, the one the streamer keeps for refreshes, one in the
// encoder and one travelling through the queue; beyond that a new frame is made.
constexpr std::size_t poolSize = 4;

void resize(VideoFrame& frame, int width, int height) {
  const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  frame.width = width;
  frame.height = height;
  frame.y.resize(luma);
  frame.u.resize(luma / 4);
  frame.v.resize(luma / 4);
}

}  // namespace

std::shared_ptr<VideoFrame> BgraFrameConverter::freeFrame() {
  for (auto& frame : pool_) {
    // Only the pool holds it: nobody else can take a new reference to it any more.
    if (frame.use_count() == 1) {
      // Pairs with the release of the last other owner, whose reads come before our writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      return frame;
    }
  }
  auto frame = std::make_shared<VideoFrame>();
  resize(*frame, width_, height_);
  if (pool_.size() < poolSize) pool_.push_back(frame);
  return frame;
}

VideoFramePtr BgraFrameConverter::convert(const std::uint8_t* pixels, int stride, int sourceWidth,
                                          int sourceHeight,
                                          std::chrono::steady_clock::time_point grabbedAt) {
  auto frame = freeFrame();
  frame->grabbedAt = grabbedAt;
  if (sourceWidth == width_ && sourceHeight == height_) {
    libyuv::ARGBToI420(pixels, stride, frame->y.data(), width_, frame->u.data(), width_ / 2,
                       frame->v.data(), width_ / 2, width_, height_);
    return frame;
  }
  scaled_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
  libyuv::ARGBScale(pixels, stride, sourceWidth, sourceHeight, scaled_.data(), width_ * 4, width_,
                    height_, libyuv::kFilterBilinear);
  libyuv::ARGBToI420(scaled_.data(), width_ * 4, frame->y.data(), width_, frame->u.data(),
                     width_ / 2, frame->v.data(), width_ / 2, width_, height_);
  return frame;
}

}  // namespace tapdeck
