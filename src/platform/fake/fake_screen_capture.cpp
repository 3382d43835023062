/*
 * Plays a screen capture whose start results, frames and stop reports are posted to the queue
 * given with each start. A start builds a shared stream record, which finish() marks as running
 * and passes to the caller inside a handle. The fake keeps only weak references to finished
 * starts, so pushFrame() and failRunning() reach a stream only while its handle or a queued task
 * keeps it alive. The queue is held by plain pointer and must outlive the streams that use it.
 */
#include "platform/fake/fake_screen_capture.hpp"

#include <utility>

namespace tapdeck {

// What a started stream shares between its handle (owned by the streamer) and the fake.
struct FakeScreenCapture::Stream {
  SerialQueue* queue = nullptr;
  FrameHandler onFrame;
  StopHandler onStop;
  std::mutex mutex;
  bool running = false;  // started and not stopped
  bool stopped = false;
};

class FakeScreenCapture::Handle final : public CaptureStream {
 public:
  explicit Handle(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  // Dropping the handle ends the stream, so frames still waiting in the queue are discarded on
  // delivery.
  ~Handle() override { stop(); }
  void stop() override {
    std::lock_guard lock(stream_->mutex);
    stream_->stopped = true;
    stream_->running = false;
  }

 private:
  std::shared_ptr<Stream> stream_;
};

FakeScreenCapture::FakeScreenCapture()
    : displays_{CaptureDisplay{.id = 1, .widthPoints = 1920, .heightPoints = 1080, .scale = 1.0}} {}

bool FakeScreenCapture::preflightAccess() {
  std::lock_guard lock(mutex_);
  return preflight_;
}

bool FakeScreenCapture::requestAccess() {
  std::lock_guard lock(mutex_);
  // Counted whether or not access is granted. A grant does not touch preflight_, so
  // preflightAccess() keeps answering what the test set.
  ++requests_;
  return requestGrants_;
}

std::optional<std::string> FakeScreenCapture::accessSettingsURL() const {
  std::lock_guard lock(mutex_);
  return settingsURL_;
}

ScreenCapture::Displays FakeScreenCapture::shareableDisplays() {
  std::lock_guard lock(mutex_);
  if (!displaysError_.empty()) return {{}, displaysError_};
  return {displays_, {}};
}

std::uint32_t FakeScreenCapture::mainDisplayID() const {
  std::lock_guard lock(mutex_);
  return mainID_;
}

void FakeScreenCapture::startCapture(const CaptureDisplay& display,
                                     const CaptureConfiguration& configuration, SerialQueue& queue,
                                     FrameHandler onFrame, StopHandler onStop, StartHandler done) {
  auto stream = std::make_shared<Stream>();
  stream->queue = &queue;
  stream->onFrame = std::move(onFrame);
  stream->onStop = std::move(onStop);
  PendingStart start{std::move(stream), std::move(done)};
  {
    std::lock_guard lock(mutex_);
    // Recorded before the start is held or can fail, so started() lists attempts, not successes.
    started_.push_back({display, configuration});
    if (holdStarts_) {
      held_.push_back(std::move(start));
      return;
    }
  }
  // Called after the block has released mutex_, because finish() locks it again and std::mutex is
  // not recursive.
  finish(std::move(start));
}

void FakeScreenCapture::finish(PendingStart start) {
  std::string error;
  {
    std::lock_guard lock(mutex_);
    // Read when the start finishes, not when it was requested: a start held while no error was set
    // still fails if one is set before completeStarts().
    error = startError_;
    if (error.empty()) {
      // Set without the stream's own mutex, since no other thread can reach the stream until
      // streams_ and the queued task hand it out.
      start.stream->running = true;
      streams_.push_back(start.stream);
    }
  }
  SerialQueue& queue = *start.stream->queue;
  // The stream already counts as running before this task is executed, so a frame pushed right
  // after the start is posted behind the call to done.
  queue.post([error, stream = std::move(start.stream), done = std::move(start.done)]() mutable {
    StartResult result;
    if (error.empty()) {
      // The handle now owns the stream. If done discards the result, the handle's destructor stops
      // the stream again.
      result.stream = std::make_unique<Handle>(std::move(stream));
    } else {
      result.error = error;
    }
    done(std::move(result));
  });
}

void FakeScreenCapture::setPreflight(bool allowed) {
  std::lock_guard lock(mutex_);
  preflight_ = allowed;
}

void FakeScreenCapture::setRequestGrants(bool grants) {
  std::lock_guard lock(mutex_);
  requestGrants_ = grants;
}

void FakeScreenCapture::setSettingsURL(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  settingsURL_ = std::move(url);
}

void FakeScreenCapture::setDisplays(std::vector<CaptureDisplay> displays, std::uint32_t mainID) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
  mainID_ = mainID;
}

void FakeScreenCapture::setDisplaysError(std::string error) {
  std::lock_guard lock(mutex_);
  displaysError_ = std::move(error);
}

void FakeScreenCapture::setStartError(std::string error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

void FakeScreenCapture::setHoldStarts(bool hold) {
  std::lock_guard lock(mutex_);
  holdStarts_ = hold;
}

void FakeScreenCapture::completeStarts() {
  std::vector<PendingStart> held;
  {
    std::lock_guard lock(mutex_);
    // Emptied under the lock and finished outside it, because finish() needs mutex_. Starts held
    // from here on wait for the next call, as holdStarts_ is left unchanged.
    held.swap(held_);
  }
  for (auto& start : held) finish(std::move(start));
}

void FakeScreenCapture::pushFrame(CaptureFrameStatus status, VideoFramePtr frame) {
  std::lock_guard lock(mutex_);
  for (const auto& weak : streams_) {
    auto stream = weak.lock();
    if (!stream) continue;
    // The handler runs on the stream's queue and only while the stream still runs then.
    stream->queue->post([stream, status, frame] {
      {
        std::lock_guard streamLock(stream->mutex);
        if (!stream->running) return;
      }
      // Called with the stream's mutex released, so the handler may stop or drop its handle, which
      // locks the same mutex.
      stream->onFrame(status, frame);
    });
  }
}

void FakeScreenCapture::failRunning(const std::string& error) {
  std::lock_guard lock(mutex_);
  for (const auto& weak : streams_) {
    auto stream = weak.lock();
    if (!stream) continue;
    stream->queue->post([stream, error] {
      {
        std::lock_guard streamLock(stream->mutex);
        if (!stream->running) return;
        // Cleared in the same locked step as the check: of two queued failures only the first is
        // reported, and frames queued behind it are dropped.
        stream->running = false;
      }
      stream->onStop(error);
    });
  }
}

std::vector<FakeScreenCapture::Started> FakeScreenCapture::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int FakeScreenCapture::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeScreenCapture::runningCount() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& weak : streams_) {
    if (auto stream = weak.lock()) {
      // Taken while mutex_ is held. Code that holds a stream's mutex must therefore not go on to
      // lock mutex_.
      std::lock_guard streamLock(stream->mutex);
      if (stream->running) ++count;
    }
  }
  return count;
}

}  // namespace tapdeck
