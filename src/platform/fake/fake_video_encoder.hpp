#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/video_encoder.hpp"

namespace tapdeck {

// Encoders whose output the test releases, one submitted frame at a time, in order. A
// released frame is a key frame when one was forced or when it is the session's first, and
// then carries two small parameter sets; its sample is sampleSize bytes, each the first luma
// byte of the submitted picture, so a test can tell which picture was encoded. Output
// handlers run on the thread that releases. Thread-safe.
class FakeVideoEncoderFactory final : public VideoEncoderFactory {
 public:
  static const Bytes sequenceParameterSet;
  static const Bytes pictureParameterSet;

  struct Submission {
    VideoFramePtr frame;
    std::chrono::microseconds presentationTime{0};
    bool forceKeyframe = false;
  };

  Made make(const EncoderSettings& settings) override;

  // Non-zero: make() fails with this status.
  void setMakeFailure(int status);
  // The bytes of the next released samples.
  void setSampleSize(std::size_t bytes);

  // Releases the oldest waiting frame of the newest session: status 0 and its output, or
  // the given non-zero status and nothing. False when no frame waits.
  bool releaseNext(int status = 0);
  // Releases every waiting frame; returns how many.
  std::size_t releaseAll();

  std::vector<EncoderSettings> madeSettings() const;
  // Of the newest session.
  std::size_t waitingCount() const;
  std::vector<Submission> submissions() const;
  bool invalidated() const;

 private:
  struct Session;
  class Encoder;

  mutable std::mutex mutex_;
  int makeFailure_ = 0;
  std::size_t sampleSize_ = 100;
  std::vector<EncoderSettings> made_;
  std::shared_ptr<Session> session_;
};

}  // namespace tapdeck
