/*
 * Exercises the H.264 encoder made by AvcodecVideoEncoderFactory, along with the conversion of
 * start-code streams to length-prefixed samples. Test pictures go into encode() with a timestamp
 * and a force flag, and the results come back through handlers on another thread. Outputs gathers
 * those calls under a lock, so the test thread can wait for a number of them and then check a
 * copy. Where picture content matters, H264Decoder turns the samples back into frames, which are
 * compared with the source by luma PSNR. Tests that need each frame encoded wait after each one,
 * while the queue tests post large frames in a burst.
 */
#include "platform/avcodec/avcodec_video_encoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/avcodec/annex_b.hpp"
#include "support/h264_decoder.hpp"
#include "support/test_picture.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::H264Decoder;
using testing::makeTestPicture;
using testing::planePsnr;

// The rate comes to three bits per pixel each second, so 1280x720 gives 2,764,800. Width is
// widened to 64 bits first, which makes the whole product 64-bit.
EncoderSettings settingsFor(int width, int height) {
  EncoderSettings settings;
  settings.width = width;
  settings.height = height;
  settings.averageBitRate = std::int64_t{width} * height * 3;
  return settings;
}

// Every handler call, in order, with the thread it came on.
class Outputs {
 public:
  struct Output {
    int index = 0;
    int status = 0;
    std::optional<EncodedFrame> frame;
    std::thread::id thread;
  };

  // The index tags the output with the encode() call it belongs to, since a handler is not told
  // which frame it answers. The handler holds a plain this pointer, so it may run only while this
  // object lives.
  VideoEncoder::OutputHandler handlerFor(int index) {
    return [this, index](int status, std::optional<EncodedFrame> frame) {
      std::lock_guard lock(mutex_);
      outputs_.push_back(Output{index, status, std::move(frame), std::this_thread::get_id()});
      changed_.notify_all();
    };
  }

  // The outputs once there are count of them (fewer if they do not come within 20 s).
  std::vector<Output> waitFor(std::size_t count) {
    // The size is tested under the lock, so an output that came before the wait is not missed. The
    // result is a copy, taken under the same lock, which stays stable if more handlers run later.
    // It can hold more than count entries.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return outputs_.size() >= count; });
    return outputs_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return outputs_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Output> outputs_;
};

// A failure is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value. Callers therefore check for null themselves. The factory is destroyed on return, so the
// encoder has to work without it.
std::unique_ptr<VideoEncoder> makeEncoder(const EncoderSettings& settings) {
  AvcodecVideoEncoderFactory factory;
  auto made = factory.make(settings);
  EXPECT_EQ(made.status, 0) << made.error;
  return std::move(made.encoder);
}

TEST(AnnexBTest, SplitsOnBothStartCodesAndDropsPadding) {
  // Three units follow a four-byte code, a three-byte code and a four-byte code with one extra
  // zero before it. That extra zero belongs to neither neighbour. The units come out with
  // big-endian four-byte lengths 3, 2 and 3.
  const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4, 5};
  Bytes sample;
  appendAvcSample(stream, sample);
  const Bytes expected = {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 3, 0x65, 4, 5};
  EXPECT_EQ(sample, expected);
}

TEST(AvcodecVideoEncoderTest, FirstFrameIsAHighProfileKeyFrameThatDecodesToThePicture) {
  auto encoder = makeEncoder(settingsFor(1280, 720));
  ASSERT_NE(encoder, nullptr);
  Outputs outputs;
  const auto picture = makeTestPicture(1280, 720);
  encoder->encode(picture, 0us, false, outputs.handlerFor(0));
  // The second picture is there to show that a frame after the first is neither a key frame nor
  // carries parameter sets.
  encoder->encode(makeTestPicture(1280, 720, 1), 16667us, false, outputs.handlerFor(1));
  const auto got = outputs.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].status, 0);
  ASSERT_TRUE(got[0].frame);
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
  const EncodedFrame& first = *got[0].frame;
  EXPECT_TRUE(first.isKeyframe);
  ASSERT_EQ(first.parameterSets.size(), 2u);
  ASSERT_GE(first.parameterSets[0].size(), 4u);
  // The low five bits of a NAL unit's first byte are its type, so a byte of 0x67 gives 7.
  EXPECT_EQ(first.parameterSets[0][0] & 0x1f, 7);  // SPS
  EXPECT_EQ(first.parameterSets[0][1], 100);       // profile_idc: High
  ASSERT_FALSE(first.parameterSets[1].empty());
  EXPECT_EQ(first.parameterSets[1][0] & 0x1f, 8);  // PPS
  const auto units = testing::avcUnits(first.sample);
  ASSERT_TRUE(units) << "the lengths do not cover the sample";
  bool idr = false;
  // Type 5 is a slice of an IDR picture. Other units may stand beside it in the sample, so one
  // match is enough.
  for (ByteView unit : *units) idr = idr || (unit[0] & 0x1f) == 5;
  EXPECT_TRUE(idr);

  ASSERT_EQ(got[1].status, 0);
  EXPECT_FALSE(got[1].frame->isKeyframe);
  EXPECT_TRUE(got[1].frame->parameterSets.empty());

  H264Decoder decoder;
  ASSERT_TRUE(decoder.ready());
  const auto pictures = decoder.decode(first);
  ASSERT_EQ(pictures.size(), 1u);
  // The sizes must agree before the comparison, because planePsnr is given one length for both
  // planes.
  ASSERT_EQ(pictures[0].frame.y.size(), picture->y.size());
  // H.264 is lossy here, so the luma plane has to come close, at 30 dB or more, and not match
  // exactly.
  EXPECT_GE(planePsnr(pictures[0].frame.y.data(), picture->y.data(), picture->y.size()), 30);
}

TEST(AvcodecVideoEncoderTest, ForcedKeyFramesOnlyAndNoReordering) {
  auto encoder = makeEncoder(settingsFor(640, 360));
  ASSERT_NE(encoder, nullptr);
  Outputs outputs;
  std::vector<VideoFramePtr> pictures;
  constexpr int count = 12;
  constexpr int forced = 7;
  // One at a time, so that none is dropped for a full queue.
  for (int index = 0; index < count; ++index) {
    pictures.push_back(makeTestPicture(640, 360, index));
    // Timestamps step by 16667 us, about 60 frames a second. Only index 7 asks for a key frame.
    encoder->encode(pictures.back(), index * 16667us, index == forced, outputs.handlerFor(index));
    // An exact size also catches a handler that was called twice for an earlier frame.
    ASSERT_EQ(outputs.waitFor(index + 1).size(), static_cast<std::size_t>(index + 1));
  }
  H264Decoder decoder;
  ASSERT_TRUE(decoder.ready());
  const auto got = outputs.waitFor(count);
  for (int index = 0; index < count; ++index) {
    SCOPED_TRACE(index);
    ASSERT_EQ(got[index].index, index);
    ASSERT_EQ(got[index].status, 0);
    const EncodedFrame& frame = *got[index].frame;
    // Index 0 is a key frame without being forced, because a stream has to start with one.
    const bool key = index == 0 || index == forced;
    EXPECT_EQ(frame.isKeyframe, key);
    EXPECT_EQ(frame.parameterSets.size(), key ? 2u : 0u);
    // Without reordering every sample gives back its own picture at once.
    const auto decoded = decoder.decode(frame);
    // A stream with reordering would make the decoder hold pictures back, giving none for some
    // samples.
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_NE(decoded[0].type, AV_PICTURE_TYPE_B);
    if (key) {
      EXPECT_EQ(decoded[0].type, AV_PICTURE_TYPE_I);
    }
    EXPECT_GE(
        planePsnr(decoded[0].frame.y.data(), pictures[index]->y.data(), pictures[index]->y.size()),
        30);
  }
  EXPECT_EQ(decoder.reorderDelay(), 0);
}

TEST(AvcodecVideoEncoderTest, KeyFrameWhenTheIntervalHasPassed) {
  auto settings = settingsFor(320, 240);
  settings.maxKeyFrameInterval = 1s;
  auto encoder = makeEncoder(settings);
  ASSERT_NE(encoder, nullptr);
  Outputs outputs;
  // The interval counts from the last key frame in frame timestamps, as the loop never sleeps.
  // With 1 s, 0 ms is a key frame and 400 and 800 ms are not. 1000 ms is one because exactly the
  // interval has passed, 1400 ms is only 400 ms later, and 2100 ms is 1100 ms later.
  const std::chrono::microseconds times[] = {0ms, 400ms, 800ms, 1000ms, 1400ms, 2100ms};
  for (int index = 0; index < 6; ++index) {
    encoder->encode(makeTestPicture(320, 240, index), times[index], false,
                    outputs.handlerFor(index));
    outputs.waitFor(index + 1);
  }
  const auto got = outputs.waitFor(6);
  std::vector<bool> keys;
  // An output without a frame counts as no key frame, so a failed encode shows up as a mismatch in
  // the list instead of a crash.
  for (const auto& output : got) keys.push_back(output.frame && output.frame->isKeyframe);
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, true}));
}

TEST(AvcodecVideoEncoderTest, FullQueueDropsTheOldestAndKeepsItsForce) {
  auto encoder = makeEncoder(settingsFor(1920, 1080));
  ASSERT_NE(encoder, nullptr);
  Outputs outputs;
  constexpr int count = 16;
  // Made beforehand, so that they arrive faster than they are encoded.
  std::vector<VideoFramePtr> pictures;
  for (int index = 0; index < count; ++index)
    pictures.push_back(makeTestPicture(1920, 1080, index));
  for (int index = 0; index < count; ++index) {
    // The force is on frame 1 because frame 0 would be a key frame anyway and could prove nothing.
    encoder->encode(pictures[index], index * 16667us, index == 1, outputs.handlerFor(index));
  }
  const auto got = outputs.waitFor(count);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(count));  // every handler once
  std::vector<int> encoded;
  for (const auto& output : got) {
    if (output.status == 0) {
      encoded.push_back(output.index);
    } else {
      EXPECT_EQ(output.status, AvcodecVideoEncoderFactory::queueFullStatus);
    }
  }
  ASSERT_FALSE(encoded.empty());
  EXPECT_EQ(encoded.back(), count - 1);  // the newest survives
  EXPECT_GE(count - static_cast<int>(encoded.size()), 1) << "nothing was dropped";
  // The forced frame, or the first encoded after it when it was dropped, is a key frame.
  bool forcedKey = false;
  for (const auto& output : got) {
    // Frame 0 is skipped as a key frame in its own right. If frames 1 to 9 were dropped, for
    // example, frame 10 is the one examined, and it must have inherited the force.
    if (output.status == 0 && output.index >= 1) {
      forcedKey = output.frame->isKeyframe;
      break;
    }
  }
  EXPECT_TRUE(forcedKey);
}

TEST(AvcodecVideoEncoderTest, InvalidateDropsQueuedFramesAndSilencesHandlers) {
  auto encoder = makeEncoder(settingsFor(1920, 1080));
  ASSERT_NE(encoder, nullptr);
  Outputs outputs;
  std::vector<VideoFramePtr> pictures;
  for (int index = 0; index < 6; ++index) pictures.push_back(makeTestPicture(1920, 1080, index));
  for (int index = 0; index < 6; ++index) {
    encoder->encode(pictures[index], index * 16667us, false, outputs.handlerFor(index));
  }
  // The count is read right after the return, so a handler that runs later shows as a difference
  // below. Fewer than six means that some queued frames were discarded without calling their
  // handlers.
  encoder->invalidate();
  const std::size_t atReturn = outputs.count();
  EXPECT_LT(atReturn, 6u);
  // Even a forced frame is ignored after invalidate(), and its handler stays silent.
  encoder->encode(makeTestPicture(1920, 1080), 1s, true, outputs.handlerFor(6));
  encoder->invalidate();  // idempotent
  // Gives a late handler time to show itself before the count is compared.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(outputs.count(), atReturn);
}

TEST(AvcodecVideoEncoderTest, UnusableSettingsFailWithAStatusAndAReason) {
  // An odd width, a zero width and a zero bit rate. Their widths 641, 0 and 640 differ, so the
  // trace below tells which case failed.
  const EncoderSettings cases[] = {settingsFor(641, 360), settingsFor(0, 360), [] {
                                     auto s = settingsFor(640, 360);
                                     s.averageBitRate = 0;
                                     return s;
                                   }()};
  AvcodecVideoEncoderFactory factory;
  for (const auto& settings : cases) {
    SCOPED_TRACE(settings.width);
    const auto made = factory.make(settings);
    EXPECT_EQ(made.encoder, nullptr);
    EXPECT_NE(made.status, 0);
    EXPECT_FALSE(made.error.empty());
  }
}

TEST(AvcodecVideoEncoderTest, AFrameOfAnotherSizeIsRejectedThroughItsHandler) {
  auto encoder = makeEncoder(settingsFor(320, 240));
  ASSERT_NE(encoder, nullptr);
  Outputs outputs;
  // The wrong size is reported through the handler and leaves the encoder usable. The next frame
  // must still be the key frame, so a rejected frame does not use up the start of the stream.
  encoder->encode(makeTestPicture(640, 480), 0us, false, outputs.handlerFor(0));
  encoder->encode(makeTestPicture(320, 240), 1000us, false, outputs.handlerFor(1));
  const auto got = outputs.waitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].status, 0);
  EXPECT_FALSE(got[0].frame);
  EXPECT_EQ(got[1].status, 0);
  EXPECT_TRUE(got[1].frame && got[1].frame->isKeyframe);
}

}  // namespace
}  // namespace tapdeck
