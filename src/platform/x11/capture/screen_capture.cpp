#include "platform/x11/capture/screen_capture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "core/timing_probe.hpp"
#include "platform/video/bgra_frame_converter.hpp"
#include "platform/x11/capture/screen_grabber.hpp"
#include "platform/x11/desktop_scale.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/display_info.hpp"

namespace tapdeck {
namespace {

// Frames posted and not yet handled beyond which a tick is skipped.
constexpr int maxWaitingFrames = 2;

// What the capture thread, the stream handle and the tasks posted to the queue share. The
// tasks check stopped before they call a handler, so once stop() has run on the queue no
// handler runs, even for frames posted just before.
struct CaptureSession {
  CaptureSession(SerialQueue& queue, ScreenCapture::FrameHandler onFrame,
                 ScreenCapture::StopHandler onStop)
      : queue(queue), onFrame(std::move(onFrame)), onStop(std::move(onStop)) {}

  SerialQueue& queue;
  const ScreenCapture::FrameHandler onFrame;
  const ScreenCapture::StopHandler onStop;
  std::atomic<bool> stopped{false};
  std::atomic<int> waitingFrames{0};
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  // thread's id, set before it runs, for a stop on the thread itself while the owner joins it.
  std::atomic<std::thread::id> threadId;
  // Set by the thread as its last act: joining it then no longer waits.
  std::atomic<bool> finished{false};
  std::mutex joinMutex;

  // From any thread but the capture thread itself, which is left to the owner.
  void join() {
    if (threadId.load() == std::this_thread::get_id()) return;
    std::lock_guard lock(joinMutex);
    if (thread.joinable()) thread.join();
  }
  bool joined() {
    std::lock_guard lock(joinMutex);
    return !thread.joinable();
  }
};

}  // namespace

// Every session whose thread may still need joining. A stream's stop() joins its thread; one
// that cannot (it runs on that thread: a queue that refused the start report), and a thread
// that ends by itself (the connection could not be opened), is joined here, at the next start
// or when the capture goes. No capture thread outlives its X11ScreenCapture.
struct X11ScreenCapture::Threads {
  std::mutex mutex;
  std::vector<std::shared_ptr<CaptureSession>> sessions;

  void add(std::shared_ptr<CaptureSession> session) {
    std::lock_guard lock(mutex);
    std::erase_if(sessions, [](const std::shared_ptr<CaptureSession>& s) {
      if (s->finished) s->join();
      return s->joined();
    });
    sessions.push_back(std::move(session));
  }

  ~Threads() {
    for (auto& session : sessions) {
      {
        std::lock_guard lock(session->mutex);
        session->stopped = true;
      }
      session->wake.notify_all();
      session->join();
    }
  }
};

namespace {

class X11CaptureStream final : public CaptureStream {
 public:
  explicit X11CaptureStream(std::shared_ptr<CaptureSession> session)
      : session_(std::move(session)) {}
  ~X11CaptureStream() override { stop(); }

  void stop() override {
    {
      std::lock_guard lock(session_->mutex);
      session_->stopped = true;
    }
    session_->wake.notify_all();
    // On the capture thread itself (a queue that refused the start report) the flag is
    // enough: the thread ends at once, and X11ScreenCapture joins it.
    session_->join();
  }

 private:
  std::shared_ptr<CaptureSession> session_;
};

void postFrame(const std::shared_ptr<CaptureSession>& session, CaptureFrameStatus status,
               VideoFramePtr frame) {
  ++session->waitingFrames;
  session->queue.post([session, status, frame = std::move(frame)] {
    --session->waitingFrames;
    if (!session->stopped) session->onFrame(status, frame);
  });
}

void postStop(const std::shared_ptr<CaptureSession>& session, std::string reason) {
  logger("screen")->warn("capture stopped: {}", reason);
  session->queue.post([session, reason = std::move(reason)] {
    if (!session->stopped) session->onStop(reason);
  });
}

void captureLoop(std::shared_ptr<CaptureSession> session, X11ScreenGrabber& grabber,
                 BgraFrameConverter& converter, std::chrono::nanoseconds interval) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (;;) {
    {
      std::unique_lock lock(session->mutex);
      session->wake.wait_until(lock, next, [&] { return session->stopped.load(); });
      if (session->stopped) return;
    }
    // Paced by the clock, not by the work: a late tick does not make the next one early.
    next = std::max(next + interval, Clock::now());
    if (session->waitingFrames >= maxWaitingFrames) continue;
    if (!grabber.hasChanges()) {
      if (grabber.serverGone()) break;
      postFrame(session, CaptureFrameStatus::idle, nullptr);
      continue;
    }
    const auto grabbedAt = timing::nowIfEnabled();
    if (auto image = grabber.grab()) {
      postFrame(
          session, CaptureFrameStatus::complete,
          converter.convert(image->pixels, image->stride, image->width, image->height, grabbedAt));
    } else if (grabber.serverGone()) {
      break;
    }
  }
  postStop(session, "the X server has gone away");
}

}  // namespace

X11ScreenCapture::X11ScreenCapture(X11Display display)
    : display_(std::move(display)), threads_(std::make_unique<Threads>()) {}

X11ScreenCapture::~X11ScreenCapture() = default;

bool X11ScreenCapture::preflightAccess() {
  // GetImage works on every server; MIT-SHM only makes it cheaper.
  return display_.openConnection().has_value();
}

ScreenCapture::Displays X11ScreenCapture::shareableDisplays() {
  Displays result;
  auto connection = display_.openConnection();
  if (!connection) {
    result.error = "no X server answers";
    return result;
  }
  auto bounds = queryMainDisplayBounds(*connection);
  if (!bounds) {
    result.error = "the X server reports no display";
    return result;
  }
  const double scale = desktopScale(*connection);
  result.displays.push_back(
      CaptureDisplay{mainDisplay, bounds->width / scale, bounds->height / scale, scale});
  return result;
}

void X11ScreenCapture::startCapture(const CaptureDisplay&,
                                    const CaptureConfiguration& configuration, SerialQueue& queue,
                                    FrameHandler onFrame, StopHandler onStop, StartHandler done) {
  auto session = std::make_shared<CaptureSession>(queue, std::move(onFrame), std::move(onStop));
  if (configuration.width <= 0 || configuration.height <= 0 || configuration.width % 2 != 0 ||
      configuration.height % 2 != 0) {
    queue.post([done = std::move(done), configuration] {
      done(StartResult{nullptr, "unusable capture size " + std::to_string(configuration.width) +
                                    "x" + std::to_string(configuration.height)});
    });
    return;
  }
  const int rate = std::clamp(configuration.maxFramesPerSecond, 1, 60);
  const auto interval = std::chrono::nanoseconds(std::chrono::seconds(1)) / rate;
  std::lock_guard lock(session->mutex);  // the thread starts once the session knows it
  session->thread = std::thread([session, display = display_, configuration, interval,
                                 done = std::move(done)]() mutable {
    nameThisThread("td-capture");
    { std::lock_guard started(session->mutex); }
    struct Finish {
      CaptureSession& session;
      ~Finish() { session.finished = true; }
    } finish{*session};
    std::string error;
    auto grabber = X11ScreenGrabber::open(display, error);
    if (!grabber) {
      session->queue.post([done = std::move(done), error] { done(StartResult{nullptr, error}); });
      return;
    }
    logger("screen")->debug("capturing {}x{} through {}", grabber->bounds().width,
                            grabber->bounds().height,
                            grabber->usesSharedMemory() ? "MIT-SHM" : "GetImage");
    BgraFrameConverter converter(configuration.width, configuration.height);
    // Handed over as the only owner; a stream nobody keeps (or a start report the queue
    // drops) stops the capture.
    auto stream = std::make_shared<std::unique_ptr<CaptureStream>>(
        std::make_unique<X11CaptureStream>(session));
    session->queue.post([done = std::move(done), stream] {
      done(StartResult{std::move(*stream), {}});
    });
    captureLoop(session, *grabber, converter, interval);
  });
  session->threadId = session->thread.get_id();
  threads_->add(session);
}

}  // namespace tapdeck
