#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "platform/video_frame.hpp"

namespace tapdeck {

// An interactive H.264 session: real time, no frame reordering, High profile, speed over
// quality.
struct EncoderSettings {
  int width = 0;                    // even
  int height = 0;                   // even
  std::int64_t averageBitRate = 0;  // bits per second
  int expectedFrameRate = 60;
  std::chrono::seconds maxKeyFrameInterval{30};
};

struct EncodedFrame {
  bool isKeyframe = false;
  // On key frames the sequence and then the picture parameter set, each a bare NAL unit
  // (no start code, no length); empty otherwise.
  std::vector<Bytes> parameterSets;
  // The AVC sample: each NAL unit preceded by its length as 4 bytes, big-endian.
  Bytes sample;
};

class VideoEncoder {
 public:
  // status 0 and the frame, or a non-zero status and nothing.
  using OutputHandler = std::function<void(int status, std::optional<EncodedFrame>)>;

  virtual ~VideoEncoder() = default;

  // Queues frame for encoding and returns at once; encoding never blocks the caller.
  // handler runs exactly once, later, on the encoder's own thread (never inside this call),
  // unless the encoder is invalidated first. presentationTime only has to grow.
  virtual void encode(VideoFramePtr frame, std::chrono::microseconds presentationTime,
                      bool forceKeyframe, OutputHandler handler) = 0;
  // Ends the session: frames still queued are dropped without their handler, and no handler
  // runs once this returns. Idempotent; the destructor does it too.
  virtual void invalidate() = 0;
};

class VideoEncoderFactory {
 public:
  struct Made {
    std::unique_ptr<VideoEncoder> encoder;
    int status = 0;     // the platform's non-zero status when encoder is null
    std::string error;  // what went wrong, for the log
  };

  virtual ~VideoEncoderFactory() = default;

  virtual Made make(const EncoderSettings& settings) = 0;
};

}  // namespace tapdeck
