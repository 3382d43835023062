/*
 * Runs the X11 screen capture against a private Xvfb server and checks the pictures and reports
 * that come back. Each test paints known colours through a second client, starts a capture, and
 * lets the capture's handlers append what they get to a record. The test thread sleeps on that
 * record's condition variable until the expected report is there or ten seconds have passed.
 * Starting comes first, then waiting for the start report, and only then use of the stream. A
 * stream is stopped by a task on the frame queue, so that stopping cannot overlap a handler
 * running there.
 */
#include "platform/x11/capture/screen_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/asio_queue.hpp"
#include "support/private_x_server.hpp"
#include "x11/screen_test_display.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::PrivateXServer;
using testing::ScreenPainter;
using testing::studioYuv;

constexpr std::uint32_t red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, white = 0xffffff;

// Everything the capture reports on its queue, in order.
class CaptureRecord {
 public:
  struct Frame {
    CaptureFrameStatus status;
    VideoFramePtr frame;
  };

  // The handler holds a plain pointer to this record, so the record must outlive the stream that
  // calls it. The same goes for the stop and start handlers.
  ScreenCapture::FrameHandler onFrame() {
    return [this](CaptureFrameStatus status, VideoFramePtr frame) {
      std::lock_guard lock(mutex_);
      frames_.push_back(Frame{status, std::move(frame)});
      changed_.notify_all();
    };
  }
  ScreenCapture::StopHandler onStop() {
    return [this](const std::string& reason) {
      std::lock_guard lock(mutex_);
      stops_.push_back(reason);
      changed_.notify_all();
    };
  }
  ScreenCapture::StartHandler onStart() {
    return [this](ScreenCapture::StartResult result) {
      std::lock_guard lock(mutex_);
      // Stream and error are filled in before started_ is set, all under the lock. A test that has
      // seen waitStarted() return true can therefore read both without locking.
      stream = std::move(result.stream);
      error = result.error;
      started_ = true;
      changed_.notify_all();
    };
  }

  bool waitStarted() {
    return waitUntil([&] { return started_; });
  }
  // The complete frames once there are more than after of them (nothing after 10 s).
  VideoFramePtr waitComplete(std::size_t after = 0) {
    VideoFramePtr found;
    waitUntil([&] {
      std::size_t seen = 0;
      for (const auto& frame : frames_) {
        // Idle frames fail the first test and are not counted, because && skips the increment.
        // With after = 1 the first complete frame compares 0 and the second compares 1, so the
        // second is returned. The count restarts at zero on each wake-up, since the whole record
        // is scanned again.
        if (frame.status == CaptureFrameStatus::complete && seen++ == after) found = frame.frame;
      }
      return found != nullptr;
    });
    return found;
  }
  // The first complete frame for which predicate holds (nothing after 10 s).
  template <class Predicate>
  VideoFramePtr waitCompleteWhere(Predicate predicate) {
    VideoFramePtr found;
    waitUntil([&] {
      for (const auto& frame : frames_) {
        if (frame.status == CaptureFrameStatus::complete && predicate(*frame.frame)) {
          // The scan goes on after a match, so if several recorded frames match, the latest of
          // them is returned.
          found = frame.frame;
        }
      }
      return found != nullptr;
    });
    return found;
  }
  bool waitStops() {
    return waitUntil([&] { return !stops_.empty(); });
  }

  std::size_t count(CaptureFrameStatus status) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(frames_.begin(), frames_.end(),
                      [&](const Frame& frame) { return frame.status == status; }));
  }
  // Frames of any status and stops together, but not the start report. An unchanged total means
  // that neither handler ran in between.
  std::size_t reports() {
    std::lock_guard lock(mutex_);
    return frames_.size() + stops_.size();
  }
  std::vector<std::string> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

  // Touched on the queue only (or once the queue is idle).
  std::unique_ptr<CaptureStream> stream;
  std::string error;

 private:
  // The predicate runs with mutex_ held, so it reads the fields directly. Calling count(),
  // reports() or stops() from it would lock the same mutex twice. On timeout the result is the
  // predicate's last value, which is false if nothing arrived.
  template <class Predicate>
  bool waitUntil(Predicate predicate) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, predicate);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<std::string> stops_;
  bool started_ = false;
};

class X11ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
    server_ = std::make_unique<PrivateXServer>(std::nullopt, "640x480");
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not come up";
    painter_ = std::make_unique<ScreenPainter>(server_->display());
    capture_ = std::make_unique<X11ScreenCapture>(X11Display(server_->display()));
  }
  // Runs after a skipped or failed SetUp too; there is no stream then, and the posted task does
  // nothing but signal.
  void TearDown() override { stopOnQueue(); }

  // The display is described as 640 by 480 at scale 1 whatever size is asked for, so a smaller
  // width and height request a scaled picture.
  void start(int width, int height) {
    capture_->startCapture(CaptureDisplay{capture_->mainDisplayID(), 640, 480, 1},
                           CaptureConfiguration{width, height, 60}, queue_, record_.onFrame(),
                           record_.onStop(), record_.onStart());
    ASSERT_TRUE(record_.waitStarted());
    ASSERT_EQ(record_.error, "");
  }
  // As the streamer does: on the frame queue, and waits until it has run.
  void stopOnQueue() {
    // The task refers to this local promise, which is sound because the function waits for the
    // task to finish. Called from the queue itself it would wait for ever. Tests that stop the
    // stream themselves reach stop() a second time through TearDown.
    std::promise<void> done;
    queue_.post([&] {
      if (record_.stream) record_.stream->stop();
      done.set_value();
    });
    done.get_future().wait();
  }
  void drawQuadrants() {
    painter_->fill(0, 0, 320, 240, red);
    painter_->fill(320, 0, 320, 240, green);
    painter_->fill(0, 240, 320, 240, blue);
    painter_->fill(320, 240, 320, 240, white);
  }

  std::unique_ptr<PrivateXServer> server_;
  std::unique_ptr<ScreenPainter> painter_;
  std::unique_ptr<X11ScreenCapture> capture_;
  CaptureRecord record_;
  // Declared last and so destroyed first, while record_, which the handlers point into, still
  // exists.
  AsioQueue queue_{"capture-test"};
};

// The colour at (x, y) of the captured picture, in its own pixels.
void expectColour(const VideoFrame& frame, int x, int y, std::uint32_t rgb) {
  const auto expected = studioYuv(rgb);
  const auto w = static_cast<std::size_t>(frame.width);
  const auto luma = frame.y[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  // The chroma planes have half the width and half the height, so one sample covers 2×2 pixels. At
  // (160, 120) in a 640 wide picture the luma index is 120 * 640 + 160 = 76960, and the chroma
  // index is 60 * 320 + 80 = 19280.
  const auto chroma = static_cast<std::size_t>(y / 2) * (w / 2) + static_cast<std::size_t>(x / 2);
  EXPECT_NEAR(luma, expected.y, 3) << std::hex << rgb;
  EXPECT_NEAR(frame.u[chroma], expected.u, 3) << std::hex << rgb;
  EXPECT_NEAR(frame.v[chroma], expected.v, 3) << std::hex << rgb;
}

TEST_F(X11ScreenCaptureTest, PictureMatchesTheScreenAtFullAndHalfSize) {
  drawQuadrants();
  struct Case {
    int width, height;
  };
  for (const Case size : {Case{640, 480}, Case{320, 240}}) {
    SCOPED_TRACE(size.width);
    // A fresh record for each size, so that waitComplete() cannot return a picture of the previous
    // one. It dies with the iteration, which is why the stream is stopped on the queue before the
    // loop goes on.
    CaptureRecord record;
    capture_->startCapture(CaptureDisplay{capture_->mainDisplayID(), 640, 480, 1},
                           CaptureConfiguration{size.width, size.height, 60}, queue_,
                           record.onFrame(), record.onStop(), record.onStart());
    ASSERT_TRUE(record.waitStarted());
    ASSERT_NE(record.stream, nullptr) << record.error;
    const auto frame = record.waitComplete();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, size.width);
    ASSERT_EQ(frame->height, size.height);
    // The middle of each quadrant, away from the edges that scaling blends.
    const int qx = size.width / 4, qy = size.height / 4;
    expectColour(*frame, qx, qy, red);
    expectColour(*frame, 3 * qx, qy, green);
    expectColour(*frame, qx, 3 * qy, blue);
    expectColour(*frame, 3 * qx, 3 * qy, white);
    std::promise<void> stopped;
    queue_.post([&] {
      record.stream->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
}

TEST_F(X11ScreenCaptureTest, OnlyAChangedScreenGivesCompleteFrames) {
  drawQuadrants();
  start(640, 480);
  ASSERT_NE(record_.waitComplete(), nullptr);
  // An unchanged screen: idle frames only.
  const std::size_t idleBefore = record_.count(CaptureFrameStatus::idle);
  std::this_thread::sleep_for(300ms);
  // The one complete frame is the initial picture.
  EXPECT_EQ(record_.count(CaptureFrameStatus::complete), 1u);
  EXPECT_GT(record_.count(CaptureFrameStatus::idle), idleBefore);

  // A change in an application's window, not on the root itself.
  const xcb_window_t window = painter_->openWindow(40, 40, 100, 100);
  // Coordinates are relative to the window here. On the screen it covers 40 to 139 both ways, so
  // (90, 90) below is inside it and (200, 90) is still the red quadrant.
  painter_->fill(0, 0, 100, 100, blue, window);
  const auto changed = record_.waitComplete(1);
  ASSERT_NE(changed, nullptr);
  // The window may show in two steps (mapped, then filled): the last picture has it all.
  std::this_thread::sleep_for(100ms);
  const auto complete = record_.count(CaptureFrameStatus::complete);
  // Frames are never removed from the record, so index complete - 1 exists already and the call
  // returns without waiting.
  const auto last = record_.waitComplete(complete - 1);
  expectColour(*last, 90, 90, blue);
  expectColour(*last, 200, 90, red);
}

// The luma at (x, y) is that of rgb, and at (x2, y2) that of rgb2.
auto lumasAre(int x, int y, std::uint32_t rgb, int x2, int y2, std::uint32_t rgb2) {
  // The points and colours are captured by value, as the predicate outlives this call. Only luma
  // is compared, so the colours chosen must differ in brightness from what was shown before.
  return [=](const VideoFrame& frame) {
    auto near = [&](int px, int py, std::uint32_t colour) {
      const int luma = frame.y[static_cast<std::size_t>(py * frame.width + px)];
      return std::abs(luma - studioYuv(colour).y) <= 3;
    };
    return near(x, y, rgb) && near(x2, y2, rgb2);
  };
}

TEST_F(X11ScreenCaptureTest, FollowsADisplayThatChangesSize) {
  if (!std::filesystem::exists("/usr/bin/xrandr")) GTEST_SKIP() << "needs xrandr";
  auto xrandr = [&](std::vector<std::string> arguments) {
    return server_->run("/usr/bin/xrandr", arguments);
  };
  // Xvfb knows one mode, its largest; a smaller one is added and the capture starts on it.
  ASSERT_EQ(
      xrandr({"--newmode", "small", "10", "320", "330", "340", "350", "240", "250", "260", "270"}),
      0);
  ASSERT_EQ(xrandr({"--addmode", "screen", "small"}), 0);
  ASSERT_EQ(xrandr({"--output", "screen", "--mode", "small"}), 0);
  painter_->fill(0, 0, 320, 240, red);
  start(640, 480);
  ASSERT_NE(record_.waitComplete(), nullptr);

  // Larger: a larger shared memory segment. Colours not shown before, since the server may
  // keep pixels that a smaller display cut off.
  ASSERT_EQ(xrandr({"--output", "screen", "--mode", "640x480"}), 0);
  constexpr std::uint32_t grey = 0x808080;
  painter_->fill(0, 0, 640, 480, grey);
  painter_->fill(320, 240, 320, 240, blue);
  // Pictures taken between the mode switch and the last fill may arrive first, so the test waits
  // for the content and not for a number of frames.
  auto frame = record_.waitCompleteWhere(lumasAre(600, 440, blue, 100, 100, grey));
  ASSERT_NE(frame, nullptr) << "the larger display never showed";
  expectColour(*frame, 100, 100, grey);
  expectColour(*frame, 600, 440, blue);

  // Smaller again, still delivered at the configured 640×480.
  ASSERT_EQ(xrandr({"--output", "screen", "--mode", "small"}), 0);
  painter_->fill(0, 0, 320, 240, green);
  painter_->fill(160, 120, 160, 120, white);
  // The 320×240 display is doubled to 640×480: (600, 440) comes from (300, 220) in the white part,
  // and (100, 100) from (50, 50) in the green.
  frame = record_.waitCompleteWhere(lumasAre(600, 440, white, 100, 100, green));
  ASSERT_NE(frame, nullptr) << "the smaller display never showed";
  expectColour(*frame, 100, 100, green);
  expectColour(*frame, 600, 440, white);
  EXPECT_TRUE(record_.stops().empty());
}

TEST_F(X11ScreenCaptureTest, NoReportAfterStopReturnsOnTheQueue) {
  start(320, 240);
  ASSERT_NE(record_.waitComplete(), nullptr);
  // Damage keeps coming while the stream stops.
  std::atomic<bool> painting{true};
  std::thread painterThread([&] {
    ScreenPainter painter(server_->display());
    // Each step gives another colour (0x010203, then 0x020406), so that every fill changes the
    // screen.
    for (std::uint32_t step = 0; painting; ++step) painter.fill(0, 0, 640, 480, step * 0x010203);
  });
  std::this_thread::sleep_for(100ms);
  std::size_t atStop = 0;
  std::promise<void> stopped;
  queue_.post([&] {
    record_.stream->stop();
    // Counted in the same task that stops the stream, so no handler can run on this queue between
    // the two. Any later report would raise the total.
    atStop = record_.reports();
    stopped.set_value();
  });
  stopped.get_future().wait();
  std::this_thread::sleep_for(200ms);
  painting = false;
  painterThread.join();
  EXPECT_EQ(record_.reports(), atStop);
  // Shows that the painting did produce frames; without them the check above would prove nothing.
  EXPECT_GT(record_.count(CaptureFrameStatus::complete), 1u);
}

TEST_F(X11ScreenCaptureTest, AServerThatGoesAwayStopsTheStreamOnce) {
  start(320, 240);
  ASSERT_NE(record_.waitComplete(), nullptr);
  // Drops the painter while its server is still running.
  painter_.reset();
  server_->stop();
  ASSERT_TRUE(record_.waitStops());
  // Leaves time for a second stop report to show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(record_.stops().size(), 1u);
}

TEST_F(X11ScreenCaptureTest, MainDisplayAndItsScale) {
  EXPECT_TRUE(capture_->preflightAccess());
  EXPECT_TRUE(capture_->requestAccess());
  EXPECT_FALSE(capture_->accessSettingsURL());
  struct Case {
    std::string resources;
    double scale;
  };
  // 96 dpi is scale 1 and 192 dpi is 2. 288 dpi would be 3 by the same division, but 2 is
  // expected.
  const Case cases[] = {{"", 1},
                        {"Xft.dpi:\t96\nXft.antialias:\t1\n", 1},
                        {"Xcursor.size:\t48\nXft.dpi:\t192\n", 2},
                        {"Xft.dpi: 288\n", 2}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.resources);
    painter_->setResources(entry.resources);
    const auto displays = capture_->shareableDisplays();
    ASSERT_EQ(displays.error, "");
    ASSERT_EQ(displays.displays.size(), 1u);
    const CaptureDisplay& display = displays.displays[0];
    EXPECT_EQ(display.id, capture_->mainDisplayID());
    EXPECT_EQ(display.scale, entry.scale);
    // The size in points shrinks as the scale grows: at scale 2 the 640×480 screen is 320×240
    // points.
    EXPECT_EQ(display.widthPoints * entry.scale, 640);
    EXPECT_EQ(display.heightPoints * entry.scale, 480);
  }
}

TEST_F(X11ScreenCaptureTest, UnusableSizeFailsTheStart) {
  // 321 is odd, while the chroma planes are half as wide as the picture. The failure comes through
  // the start handler, with an error and no stream.
  capture_->startCapture(CaptureDisplay{}, CaptureConfiguration{321, 240, 60}, queue_,
                         record_.onFrame(), record_.onStop(), record_.onStart());
  ASSERT_TRUE(record_.waitStarted());
  EXPECT_EQ(record_.stream, nullptr);
  EXPECT_NE(record_.error, "");
}

TEST_F(X11ScreenCaptureTest, NoServerFailsTheStart) {
  X11ScreenCapture nowhere(X11Display(std::string(":") + "4093"));
  EXPECT_FALSE(nowhere.preflightAccess());
  nowhere.startCapture(CaptureDisplay{}, CaptureConfiguration{320, 240, 60}, queue_,
                       record_.onFrame(), record_.onStop(), record_.onStart());
  ASSERT_TRUE(record_.waitStarted());
  EXPECT_EQ(record_.stream, nullptr);
  EXPECT_NE(record_.error, "");
}

// A queue that drops every task at once, on the thread that posts it.
class RefusingQueue final : public SerialQueue {
 public:
  // The task is destroyed without running, together with whatever it owns, such as a stream in a
  // start report.
  void post(Task) override {}
  WorkHandle after(Duration, Task) override { return {}; }
  bool isCurrent() const override { return false; }
  const Clock& clock() const override { return clock_; }

 private:
  SystemClock clock_;
};

// A capture thread nobody stops through a stream still belongs to the capture: destroying
// the capture joins it, so that nothing it holds (the handlers) outlives the capture.
TEST_F(X11ScreenCaptureTest, TheCaptureJoinsTheThreadsNoStreamStops) {
  RefusingQueue refusing;
  struct Case {
    const char* what;
    bool serverAnswers;
    bool queueRefuses;
  };
  const Case cases[] = {
      {"the connection fails: the thread ends by itself", false, false},
      {"the start report is refused: the stream is dropped on the capture thread", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A counter for living handlers: the frame and stop handlers each hold a copy of this pointer.
    auto heldByHandlers = std::make_shared<int>(0);
    auto capture = std::make_unique<X11ScreenCapture>(
        X11Display(c.serverAnswers ? server_->display() : std::string(":") + "4093"));
    SerialQueue& queue = c.queueRefuses ? static_cast<SerialQueue&>(refusing) : queue_;
    capture->startCapture(
        CaptureDisplay{}, CaptureConfiguration{320, 240, 60}, queue,
        [heldByHandlers](CaptureFrameStatus, VideoFramePtr) {},
        [heldByHandlers](const std::string&) {}, [](ScreenCapture::StartResult) {});
    // Destroyed without waiting for the start to finish, so the thread may still be connecting.
    // Once this returns, only the test's own reference may be left.
    capture.reset();
    EXPECT_EQ(heldByHandlers.use_count(), 1);
  }
}

}  // namespace
}  // namespace tapdeck
