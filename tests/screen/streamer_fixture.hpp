#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/fake/fake_platform.hpp"
#include "protocol/screen_packet.hpp"
#include "screen/live_screen_streamer.hpp"

namespace tapdeck::testing {

// The phone's side of the connection: what the streamer sent it, in order.
class RecordingPeer final : public PeerSender {
 public:
  const Uuid& id() const override { return id_; }
  void send(const ServerMessage& message) const override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  void sendData(Bytes data) const override {
    std::lock_guard lock(mutex_);
    data_.push_back(std::move(data));
  }

  std::vector<ServerMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  template <class Case>
  std::vector<Case> messagesOf() const {
    std::vector<Case> found;
    for (const auto& message : messages()) {
      if (auto* value = message.as<Case>()) found.push_back(*value);
    }
    return found;
  }
  // Every packet sent, read back with the receiver's parser.
  std::vector<ScreenPacket> packets() const {
    std::lock_guard lock(mutex_);
    std::vector<ScreenPacket> packets;
    for (const auto& data : data_) {
      auto packet = ScreenPacket::parse(data);
      EXPECT_TRUE(packet) << packet.error().message();
      if (packet) packets.push_back(std::move(*packet));
    }
    return packets;
  }

 private:
  const Uuid id_ = Uuid::random();
  mutable std::mutex mutex_;
  mutable std::vector<ServerMessage> messages_;
  mutable std::vector<Bytes> data_;
};

// The lines of the "screen" logger while the object lives.
class ScreenLog {
 public:
  ScreenLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%v");
    logger("screen")->sinks().push_back(sink_);
  }
  ~ScreenLog() {
    auto& sinks = logger("screen")->sinks();
    std::erase(sinks, sink_);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// One streamer for one phone over the fake platform, its own queue and the main queue on one
// virtual clock. Nothing runs until the test drives the clock.
class StreamerTest : public ::testing::Test {
 protected:
  ScreenServices services() {
    return {*fake.capture, *fake.encoders, *fake.cursor, *fake.display, mainQueue};
  }

  // Starts and runs the start sequence to its end.
  void startStreaming(std::int64_t maxWidth = 1280, std::int64_t maxHeight = 720) {
    streamer->start(maxWidth, maxHeight);
    clock.runUntilIdle();
  }
  // A picture told apart by its first luma byte, which the fake encoder copies into the sample.
  static VideoFramePtr picture(std::uint8_t marker) {
    auto frame = std::make_shared<VideoFrame>();
    frame->width = 2;
    frame->height = 2;
    frame->y = {marker, 0, 0, 0};
    frame->u = {128};
    frame->v = {128};
    return frame;
  }
  void capture(std::uint8_t marker, CaptureFrameStatus status = CaptureFrameStatus::complete) {
    fake.capture->pushFrame(status, picture(marker));
    clock.runUntilIdle();
  }
  // Encoder output back on the streamer's queue, and what it posts handled.
  void releaseAll() {
    fake.encoders->releaseAll();
    clock.runUntilIdle();
  }
  void ack(std::uint32_t frame) {
    streamer->ack(frame);
    clock.runUntilIdle();
  }
  // Captures, encodes and sends count frames without acknowledging them.
  void sendUnacknowledged(int count, std::uint8_t firstMarker = 1) {
    for (int i = 0; i < count; ++i) {
      capture(static_cast<std::uint8_t>(firstMarker + i));
      releaseAll();
    }
  }
  // The first luma byte of every picture handed to the encoder, in order.
  std::vector<int> encodedMarkers() const {
    std::vector<int> markers;
    for (const auto& submission : fake.encoders->submissions()) {
      markers.push_back(submission.frame->y.front());
    }
    return markers;
  }

  VirtualClock clock;
  ManualQueue mainQueue{clock, "main"};
  FakePlatform fake = makeFakePlatform();
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>(clock, "screen");
  std::shared_ptr<PointerState> pointer = std::make_shared<PointerState>(*fake.input, clock);
  std::shared_ptr<RecordingPeer> phone = std::make_shared<RecordingPeer>();
  std::shared_ptr<LiveScreenStreamer> streamer =
      LiveScreenStreamer::make(services(), queue, phone, pointer);
};

}  // namespace tapdeck::testing
