#include "screen/live_screen_streamer.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/weak_call.hpp"
#include "protocol/screen_packet.hpp"
#include "screen/cursor_png.hpp"

namespace tapdeck {
namespace {

double secondsBetween(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::shared_ptr<LiveScreenStreamer> LiveScreenStreamer::make(
    ScreenServices services, std::shared_ptr<SerialQueue> queue, PeerSenderPtr peer,
    std::shared_ptr<PointerState> pointer) {
  return std::shared_ptr<LiveScreenStreamer>(
      new LiveScreenStreamer(services, std::move(queue), std::move(peer), std::move(pointer)));
}

LiveScreenStreamer::LiveScreenStreamer(ScreenServices services, std::shared_ptr<SerialQueue> queue,
                                       PeerSenderPtr peer, std::shared_ptr<PointerState> pointer)
    : queue_(std::move(queue)),
      services_(services),
      peer_(std::move(peer)),
      pointer_(std::move(pointer)) {
  stats_.start = now();
}

LiveScreenStreamer::~LiveScreenStreamer() {
  cursorTimer_.cancel();
  refreshWork_.cancel();
}

void LiveScreenStreamer::start(std::int64_t maxWidth, std::int64_t maxHeight) {
  services_.mainQueue.post(
      weakCall(weak_from_this(), &LiveScreenStreamer::runStart, maxWidth, maxHeight));
}

void LiveScreenStreamer::ack(std::uint32_t frame) {
  queue_->post(weakCall(weak_from_this(), &LiveScreenStreamer::acknowledge, frame));
}

void LiveScreenStreamer::requestKeyframe() {
  queue_->post(weakCall(weak_from_this(), &LiveScreenStreamer::keyframeRequested));
}

void LiveScreenStreamer::stop() {
  queue_->post(weakCall(weak_from_this(), &LiveScreenStreamer::stopNow));
}

void LiveScreenStreamer::setFrameNumberForTesting(std::uint32_t number) {
  queue_->post([weak = weak_from_this(), number] {
    if (auto self = weak.lock()) self->frameNumber_ = number;
  });
}

// --- Start sequence ---

void LiveScreenStreamer::runStart(std::int64_t maxWidth, std::int64_t maxHeight) {
  ScreenCapture& capture = services_.capture;
  const auto listed = capture.shareableDisplays();
  if (!listed.error.empty()) return failStart(listed.error);
  if (listed.displays.empty()) return failStart("no display to capture");
  const std::uint32_t mainID = capture.mainDisplayID();
  auto chosen = std::find_if(listed.displays.begin(), listed.displays.end(),
                             [&](const CaptureDisplay& d) { return d.id == mainID; });
  const CaptureDisplay& display = chosen != listed.displays.end() ? *chosen : listed.displays[0];
  const CaptureSize size = captureSize(display, maxWidth, maxHeight);
  if (size.width < 2 || size.height < 2) return failStart("the display has no size");

  auto weak = weak_from_this();
  capture.startCapture(
      display, captureConfiguration(size), *queue_,
      weakCall(weak, &LiveScreenStreamer::handleCapturedFrame),
      [weak](const std::string& error) {
        logger("screen")->error("stopped: {}", error);
        if (auto self = weak.lock()) self->captureStopped();
      },
      weakCall(weak, &LiveScreenStreamer::finishStart, size));
}

void LiveScreenStreamer::failStart(const std::string& error) {
  logger("screen")->error("capture: {}", error);
  // Failing because the permission went away reads differently to the user than a fault.
  const auto reason = services_.capture.preflightAccess() ? ScreenUnavailableReason::failed
                                                          : ScreenUnavailableReason::permission;
  peer_->send(ServerMessage::ScreenUnavailable{reason});
}

void LiveScreenStreamer::finishStart(CaptureSize size, ScreenCapture::StartResult result) {
  if (!result.stream) {
    services_.mainQueue.post(
        weakCall(weak_from_this(), &LiveScreenStreamer::failStart, result.error));
    return;
  }
  if (stopped_) {
    // The phone stopped while the capture was starting.
    result.stream->stop();
    return;
  }
  auto made = services_.encoders.make(encoderSettings(size));
  if (!made.encoder) {
    logger("screen")->error(
        "encoder: {}", made.error.empty() ? "status " + std::to_string(made.status) : made.error);
    peer_->send(ServerMessage::ScreenUnavailable{ScreenUnavailableReason::failed});
    // Nothing would take the frames: the capture ends here rather than run for nothing.
    result.stream->stop();
    return;
  }
  stream_ = std::move(result.stream);
  encoder_ = std::move(made.encoder);
  size_ = size;
  const auto width = static_cast<std::int64_t>(size.width);
  const auto height = static_cast<std::int64_t>(size.height);
  logger("screen")->info("streaming {}×{}", width, height);
  peer_->send(ServerMessage::ScreenStarted{width, height});
  startCursorTimer();
}

void LiveScreenStreamer::captureStopped() {
  if (!stopped_) peer_->send(ServerMessage::ScreenUnavailable{ScreenUnavailableReason::failed});
}

void LiveScreenStreamer::stopNow() {
  stopped_ = true;
  refreshWork_.cancel();
  refreshWork_ = {};
  cursorTimer_.cancel();
  cursorTimer_ = {};
  if (stream_) {
    stream_->stop();
    stream_.reset();
  }
  if (encoder_) {
    encoder_->invalidate();
    encoder_.reset();
  }
  pending_.reset();
  lastBuffer_.reset();
}

// --- Frames, encoding and flow control ---

void LiveScreenStreamer::handleCapturedFrame(CaptureFrameStatus status, VideoFramePtr frame) {
  if (stopped_ || !encoder_) return;
  // Idle frames of an unchanged screen, and the capture's own state reports, carry nothing new.
  if (status != CaptureFrameStatus::complete || !frame) return;
  admitFrame(std::move(frame));
}

void LiveScreenStreamer::admitFrame(VideoFramePtr frame) {
  if (inFlight_.canSend()) {
    // A frame still held from before a stall reset is older than this one: showing it after
    // this one would put a stale picture on the phone.
    pending_.reset();
    encode(std::move(frame), false);
    return;
  }
  pending_ = std::move(frame);
  ++stats_.skips;
  const auto oldest = inFlight_.oldestSent();
  if (oldest && now() - *oldest > stallTimeout) {
    // The phone has not answered for too long: give the outstanding packets up; the next
    // captured frame finds the window empty and, since the phone may have lost its
    // reference, goes as a key frame.
    inFlight_.clear();
    forceKeyframe_ = true;
  }
}

void LiveScreenStreamer::encode(VideoFramePtr frame, bool isRefresh) {
  if (!encoder_ || stopped_) return;
  lastBuffer_ = frame;
  const bool force = forceKeyframe_;
  forceKeyframe_ = false;
  const TimePoint submitted = now();
  // A refresh shows an old picture again: its grab time would not be this packet's.
  timing::EncodeTimes timed{
      isRefresh ? timing::Clock::time_point{} : frame->grabbedAt, timing::nowIfEnabled(), {}};
  // The encoder wants growing times; two encodes may share an instant of a coarse clock.
  const auto presentation =
      std::max(std::chrono::duration_cast<std::chrono::microseconds>(submitted.time_since_epoch()),
               lastPresentation_ + std::chrono::microseconds(1));
  lastPresentation_ = presentation;
  // The encoder calls back on its own thread; it is invalidated (no more calls) before the
  // queue goes, since the queue is the streamer's first member.
  encoder_->encode(
      std::move(frame), presentation, force,
      [queue = queue_.get(), weak = weak_from_this(), submitted, timed](
          int status, std::optional<EncodedFrame> output) mutable {
        timed.encoded = timing::nowIfEnabled();
        queue->post([weak, status, output = std::move(output), submitted, timed]() mutable {
          if (auto self = weak.lock()) {
            self->handleEncoded(status, std::move(output), submitted, timed);
          }
        });
      });
  if (!isRefresh) scheduleRefresh();
}

void LiveScreenStreamer::handleEncoded(int status, std::optional<EncodedFrame> output,
                                       TimePoint submitted, timing::EncodeTimes timed) {
  if (status != 0 || !output) return;
  stats_.encodeTime += secondsBetween(submitted, now());
  if (stopped_) return;

  ScreenPacket packet;
  packet.frame = frameNumber_ + 1;  // wraps from 2^32 - 1 to 0
  packet.isKeyframe = output->isKeyframe;
  if (packet.isKeyframe) packet.parameterSets = std::move(output->parameterSets);
  packet.sample = std::move(output->sample);
  const auto bytes = static_cast<std::int64_t>(packet.sample.size());
  auto data = packet.serialized();
  if (!data) {
    // Parameter sets the layout cannot carry: the frame is dropped like one the encoder
    // rejected, and the numbers stay consecutive.
    logger("screen")->warn("dropped an encoded frame: {}", data.error().message());
    return;
  }
  frameNumber_ = packet.frame;
  inFlight_.add(packet.frame, {now(), bytes});
  ++stats_.frames;
  stats_.bytes += bytes;
  if (packet.isKeyframe) ++stats_.keyframes;
  timing::screenPacketSending(packet.frame, data->data(), timed);
  peer_->sendData(std::move(*data));
  logStatsIfDue();
}

void LiveScreenStreamer::acknowledge(std::uint32_t frame) {
  if (auto entry = inFlight_.acknowledge(frame)) {
    stats_.roundTripTime += secondsBetween(entry->sent, now());
    ++stats_.roundTrips;
  }
  if (inFlight_.canSend() && pending_) encode(std::exchange(pending_, nullptr), false);
}

void LiveScreenStreamer::keyframeRequested() {
  forceKeyframe_ = true;
  // The phone has lost its picture: answer at once, whatever the window says.
  if (lastBuffer_) encode(lastBuffer_, false);
}

void LiveScreenStreamer::scheduleRefresh() {
  refreshWork_.cancel();
  refreshWork_ =
      queue_->after(refreshDelay, weakCall(weak_from_this(), &LiveScreenStreamer::refreshFrame));
}

void LiveScreenStreamer::refreshFrame() {
  refreshWork_ = {};
  if (lastBuffer_ && inFlight_.canSend()) encode(lastBuffer_, true);
}

void LiveScreenStreamer::logStatsIfDue() {
  const TimePoint at = now();
  if (at - stats_.start < statsWindow) return;
  logger("screen")->info(stats_.line(secondsBetween(stats_.start, at)));
  stats_ = StreamStats{};
  stats_.start = at;
}

// --- Cursor ---

void LiveScreenStreamer::startCursorTimer() {
  cursorTimer_.cancel();
  cursorDue_ = now();
  cursorTimer_ = queue_->after(Duration::zero(),
                               weakCall(weak_from_this(), &LiveScreenStreamer::cursorTimerFired));
}

void LiveScreenStreamer::cursorTimerFired() {
  cursorTick();
  if (stopped_) return;
  // Due times follow a fixed grid so that the rate holds; after a long delay the grid
  // starts again from now instead of firing the missed ticks in a burst.
  cursorDue_ += cursorInterval;
  const TimePoint at = now();
  if (cursorDue_ < at) cursorDue_ = at + cursorInterval;
  cursorTimer_ = queue_->after(cursorDue_ - at,
                               weakCall(weak_from_this(), &LiveScreenStreamer::cursorTimerFired));
}

void LiveScreenStreamer::cursorTick() {
  if (stopped_) return;
  const auto report = pointer_->cursorReport(peer_->id());
  const DisplayBounds bounds = services_.display.mainDisplayBounds();
  if (!lastCursor_ || *lastCursor_ != report) {
    if (bounds.width > 1 && bounds.height > 1) {
      lastCursor_ = report;
      peer_->send(ServerMessage::Cursor{(report.position.x - bounds.x) / (bounds.width - 1),
                                        (report.position.y - bounds.y) / (bounds.height - 1),
                                        report.applied});
    }
  }
  ++cursorTicks_;
  if (cursorTicks_ % shapeCheckEvery == 1) {
    services_.mainQueue.post(weakCall(weak_from_this(), &LiveScreenStreamer::checkCursorShape,
                                      bounds.width, bounds.height));
  }
}

void LiveScreenStreamer::checkCursorShape(double displayWidth, double displayHeight) {
  auto image = services_.cursor.currentCursor();
  if (!image) return;
  if (lastCursorImage_ && lastCursorImage_->pixelWidth == image->pixelWidth &&
      lastCursorImage_->pixelHeight == image->pixelHeight &&
      lastCursorImage_->rgba == image->rgba) {
    return;
  }
  // Sizes are fractions of the display: without a display size there is nothing to send.
  if (!(image->widthPoints > 0 && image->heightPoints > 0 && displayWidth > 0 &&
        displayHeight > 0)) {
    return;
  }
  auto png = cursorPNG(*image, 2);
  if (!png) return;
  CursorShape shape;
  shape.png = std::move(*png);
  shape.width = image->widthPoints / displayWidth;
  shape.height = image->heightPoints / displayHeight;
  shape.hotSpotX = image->hotSpotX / image->widthPoints;
  shape.hotSpotY = image->hotSpotY / image->heightPoints;
  lastCursorImage_ = std::move(image);
  peer_->send(ServerMessage::CursorShape{std::move(shape)});
}

}  // namespace tapdeck
