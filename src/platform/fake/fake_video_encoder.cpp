/*
 * Queues submitted pictures instead of encoding them and makes up the output when the test
 * releases them. make() creates a session shared by the factory and the new encoder; encode()
 * appends to it, and releaseNext() takes from its front and calls the stored handler. The factory
 * refers only to the newest session, so releases never reach an earlier encoder's frames. Encoders
 * lock the factory's mutex through a reference, so the factory must outlive them.
 */
#include "platform/fake/fake_video_encoder.hpp"

#include <utility>

namespace tapdeck {

const Bytes FakeVideoEncoderFactory::sequenceParameterSet = {0x67, 0x64, 0x00, 0x1F};
const Bytes FakeVideoEncoderFactory::pictureParameterSet = {0x68, 0xEE, 0x3C, 0x80};

struct FakeVideoEncoderFactory::Session {
  struct Waiting {
    Submission submission;
    VideoEncoder::OutputHandler handler;
  };
  std::deque<Waiting> waiting;
  std::vector<Submission> submissions;
  bool producedAny = false;
  bool invalidated = false;
};

class FakeVideoEncoderFactory::Encoder final : public VideoEncoder {
 public:
  Encoder(FakeVideoEncoderFactory& factory, std::shared_ptr<Session> session)
      : factory_(factory), session_(std::move(session)) {}
  ~Encoder() override { invalidate(); }

  void encode(VideoFramePtr frame, std::chrono::microseconds presentationTime, bool forceKeyframe,
              OutputHandler handler) override {
    std::lock_guard lock(factory_.mutex_);
    // After invalidation a frame is neither recorded nor queued, and its handler is not called.
    if (session_->invalidated) return;
    Submission submission{std::move(frame), presentationTime, forceKeyframe};
    // Copied here and moved on the next line; in the reverse order the record would hold a
    // moved-from submission.
    session_->submissions.push_back(submission);
    session_->waiting.push_back({std::move(submission), std::move(handler)});
  }

  void invalidate() override {
    std::lock_guard lock(factory_.mutex_);
    session_->invalidated = true;
    // Waiting handlers are dropped without being called, while submissions stay available for
    // inspection.
    session_->waiting.clear();
  }

 private:
  FakeVideoEncoderFactory& factory_;
  std::shared_ptr<Session> session_;
};

VideoEncoderFactory::Made FakeVideoEncoderFactory::make(const EncoderSettings& settings) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so refused requests appear in madeSettings() too.
  made_.push_back(settings);
  if (makeFailure_ != 0) {
    return {nullptr, makeFailure_,
            "the fake encoder refused, status " + std::to_string(makeFailure_)};
  }
  // Reached only on success: a refused make() leaves the previous session as the newest.
  session_ = std::make_shared<Session>();
  return {std::make_unique<Encoder>(*this, session_), 0, {}};
}

void FakeVideoEncoderFactory::setMakeFailure(int status) {
  std::lock_guard lock(mutex_);
  makeFailure_ = status;
}

void FakeVideoEncoderFactory::setSampleSize(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  sampleSize_ = bytes;
}

bool FakeVideoEncoderFactory::releaseNext(int status) {
  Session::Waiting next;
  std::optional<EncodedFrame> output;
  {
    std::lock_guard lock(mutex_);
    if (!session_ || session_->waiting.empty()) return false;
    // The frame leaves the queue whatever the status, so a release with an error consumes it.
    next = std::move(session_->waiting.front());
    session_->waiting.pop_front();
    if (status == 0) {
      EncodedFrame frame;
      // producedAny is set only by a successful release, so if the first frame fails, the next one
      // that succeeds is still a key frame.
      frame.isKeyframe = next.submission.forceKeyframe || !session_->producedAny;
      if (frame.isKeyframe) frame.parameterSets = {sequenceParameterSet, pictureParameterSet};
      const auto& y = next.submission.frame->y;
      // With a sample size of 3 and a first luma byte of 16 the sample is 16, 16, 16. A picture
      // without luma gives zeros.
      frame.sample.assign(sampleSize_, y.empty() ? 0 : y.front());
      session_->producedAny = true;
      output = std::move(frame);
    }
  }
  // Outside the lock: the handler may submit again.
  next.handler(status, std::move(output));
  return true;
}

std::size_t FakeVideoEncoderFactory::releaseAll() {
  // Frames that handlers submit during the loop are released and counted as well.
  std::size_t released = 0;
  while (releaseNext()) ++released;
  return released;
}

std::vector<EncoderSettings> FakeVideoEncoderFactory::madeSettings() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::size_t FakeVideoEncoderFactory::waitingCount() const {
  std::lock_guard lock(mutex_);
  return session_ ? session_->waiting.size() : 0;
}

std::vector<FakeVideoEncoderFactory::Submission> FakeVideoEncoderFactory::submissions() const {
  std::lock_guard lock(mutex_);
  return session_ ? session_->submissions : std::vector<Submission>{};
}

bool FakeVideoEncoderFactory::invalidated() const {
  std::lock_guard lock(mutex_);
  return session_ && session_->invalidated;
}

}  // namespace tapdeck
