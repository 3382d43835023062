#pragma once

#include <cstddef>

#include "platform/video_encoder.hpp"

namespace tapdeck {

// H.264 through libavcodec's libx264 for interactive streaming: preset superfast (the fastest
// that still gives real High profile), zero latency (each frame's packet comes back from the
// call that took the frame), no B-frames, 2 threads, rate control capped at the average bit
// rate with half a second of buffer.
//
// Each encoder runs one worker thread of its own, which takes frames from a queue, encodes
// them and calls their handlers. The queue holds at most maxQueuedFrames: when a frame arrives
// at a full queue, the oldest queued one is dropped and its handler gets queueFullStatus, so
// that a caller whose frames come faster than they are encoded sees the newest ones encoded,
// never a growing delay. A forced key frame that is dropped carries its force over to the
// next frame. An encoder must not be destroyed from within one of its own handlers, which
// run on the thread its destruction joins. Besides forced ones, a key frame comes at least every
// maxKeyFrameInterval of presentation time (and of frames at the expected rate).
class AvcodecVideoEncoderFactory final : public VideoEncoderFactory {
 public:
  static constexpr std::size_t maxQueuedFrames = 3;
  static const int queueFullStatus;

  Made make(const EncoderSettings& settings) override;
};

}  // namespace tapdeck
