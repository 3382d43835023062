#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/serial_queue.hpp"
#include "core/timing_probe.hpp"
#include "platform/cursor_image.hpp"
#include "platform/display_info.hpp"
#include "platform/screen_capture.hpp"
#include "platform/video_encoder.hpp"
#include "screen/flight_window.hpp"
#include "screen/screen_streamer.hpp"
#include "screen/stream_settings.hpp"
#include "screen/stream_stats.hpp"

namespace tapdeck {

// The platform parts a stream works with. All must outlive every streamer made with them.
struct ScreenServices {
  ScreenCapture& capture;
  VideoEncoderFactory& encoders;
  CursorImageSource& cursor;
  const DisplayInfo& display;
  SerialQueue& mainQueue;
};

// Streams the main display to one phone, from start() until stop(); never restarted.
//
// The flow, as a newcomer reads it:
//  - start (main queue, a turn after the call): list the displays, pick the main one, work
//    out the picture size, start the capture. Its completion comes to the streamer's queue
//    (finishStart), which makes the encoder, answers screenStarted (or screenUnavailable)
//    and starts the cursor timer. A stop that came meanwhile wins: the capture is stopped
//    again and nothing is sent.
//  - each complete captured frame goes to admitFrame: encoded at once while the window of
//    unacknowledged packets has room, else kept as the one pending frame. The encoder's
//    output comes back to the queue (handleEncoded), becomes one numbered ScreenPacket, and
//    enters the window until the phone acknowledges it. An acknowledgement may release the
//    pending frame; a window stuck for 2 s is given up and the next frame is a key frame;
//    0.3 s without an encode re-encodes the last frame once so that a still screen ends
//    sharp.
//  - every 8 ms the cursor position is reported when it or the applied-move count changed;
//    every 12th tick the main queue checks the cursor picture and sends it when it changed.
//
// Threads: the public calls come from the main queue and only post work to the streamer's
// own queue, where all stream state lives; the capture, the encoder output and the timers
// come there too, holding the streamer weakly. The cursor picture is read and compared on
// the main queue. The streamer's queue is its first member and so dies last.
class LiveScreenStreamer final : public ScreenStreamer,
                                 public std::enable_shared_from_this<LiveScreenStreamer> {
 public:
  static constexpr Duration stallTimeout = seconds(2.0);
  static constexpr Duration refreshDelay = seconds(0.3);
  static constexpr Duration statsWindow = seconds(3.0);
  static constexpr Duration cursorInterval = std::chrono::milliseconds(8);
  static constexpr int shapeCheckEvery = 12;

  static std::shared_ptr<LiveScreenStreamer> make(ScreenServices services,
                                                  std::shared_ptr<SerialQueue> queue,
                                                  PeerSenderPtr peer,
                                                  std::shared_ptr<PointerState> pointer);
  ~LiveScreenStreamer() override;

  void start(std::int64_t maxWidth, std::int64_t maxHeight) override;
  void ack(std::uint32_t frame) override;
  void requestKeyframe() override;
  void stop() override;

  // Tests: the number the last packet carried, so the next one carries one more.
  void setFrameNumberForTesting(std::uint32_t number);

 private:
  LiveScreenStreamer(ScreenServices services, std::shared_ptr<SerialQueue> queue,
                     PeerSenderPtr peer, std::shared_ptr<PointerState> pointer);

  // Start sequence.
  void runStart(std::int64_t maxWidth, std::int64_t maxHeight);  // main
  void failStart(const std::string& error);                      // main
  void finishStart(CaptureSize size, ScreenCapture::StartResult result);
  void captureStopped();
  void stopNow();

  // Frames, encoding and flow control.
  void handleCapturedFrame(CaptureFrameStatus status, VideoFramePtr frame);
  void admitFrame(VideoFramePtr frame);
  void encode(VideoFramePtr frame, bool isRefresh);
  void handleEncoded(int status, std::optional<EncodedFrame> output, TimePoint submitted,
                     timing::EncodeTimes timed);
  void acknowledge(std::uint32_t frame);
  void keyframeRequested();
  void scheduleRefresh();
  void refreshFrame();
  void logStatsIfDue();

  // Cursor.
  void startCursorTimer();
  void cursorTimerFired();
  void cursorTick();
  void checkCursorShape(double displayWidth, double displayHeight);  // main

  TimePoint now() const { return queue_->clock().now(); }

  const std::shared_ptr<SerialQueue> queue_;
  const ScreenServices services_;
  const PeerSenderPtr peer_;
  const std::shared_ptr<PointerState> pointer_;

  // On queue_.
  std::unique_ptr<CaptureStream> stream_;
  std::unique_ptr<VideoEncoder> encoder_;
  CaptureSize size_;
  std::uint32_t frameNumber_ = 0;
  FlightWindow inFlight_;
  VideoFramePtr pending_;
  VideoFramePtr lastBuffer_;
  WorkHandle refreshWork_;
  bool forceKeyframe_ = true;
  bool stopped_ = false;
  StreamStats stats_;
  std::chrono::microseconds lastPresentation_{-1};
  WorkHandle cursorTimer_;
  TimePoint cursorDue_;
  std::int64_t cursorTicks_ = 0;
  std::optional<PointerState::CursorReport> lastCursor_;

  // On the main queue: the last cursor picture sent.
  std::optional<CursorImage> lastCursorImage_;
};

}  // namespace tapdeck
