/*
 * Checks the conversion of screen packets, whose samples hold units behind four-byte lengths, into
 * an H.264 stream in which each unit follows a start code. Small helpers build both forms from the
 * same units, so the expected file is put together independently of the recorder. The recorder
 * writes to a string stream, and its summary is compared with what arrived there.
 */
#include "client/screen_recorder.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tapdeck {
namespace {

// Writes the length big-endian, highest byte first; each cast keeps only the low eight bits. The
// three bytes 65 88 84 become 00 00 00 03 65 88 84.
Bytes withLength(const Bytes& unit) {
  const auto size = static_cast<std::uint32_t>(unit.size());
  Bytes out{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes annexB(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const Bytes& unit : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

const Bytes sps{0x67, 0x64, 0x00, 0x1f};
const Bytes pps{0x68, 0xee, 0x3c, 0x80};
const Bytes idrSlice1{0x65, 0x88, 0x84};
const Bytes idrSlice2{0x65, 0x00, 0x11, 0x22};
const Bytes slice{0x41, 0x9a};

ScreenPacket packet(std::uint32_t frame, bool keyframe, std::initializer_list<Bytes> units) {
  ScreenPacket p;
  p.frame = frame;
  p.isKeyframe = keyframe;
  // Parameter sets travel beside the sample and not inside it, so the recorder has to put them
  // into the stream itself.
  if (keyframe) p.parameterSets = {sps, pps};
  for (const Bytes& unit : units) {
    const Bytes prefixed = withLength(unit);
    p.sample.insert(p.sample.end(), prefixed.begin(), prefixed.end());
  }
  return p;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ScreenRecorderTest, KeyFramesCarryTheirParameterSetsAndEveryUnitGetsAStartCode) {
  std::ostringstream file;
  ScreenRecorder recorder(file);
  // A packet dropped for this reason still returns true; false is kept for malformed samples.
  EXPECT_TRUE(recorder.write(packet(1, false, {slice})));  // undecodable before a key frame
  EXPECT_TRUE(recorder.write(packet(2, true, {idrSlice1, idrSlice2})));
  EXPECT_TRUE(recorder.write(packet(3, false, {slice})));

  EXPECT_EQ(file.str(), text(annexB({sps, pps, idrSlice1, idrSlice2, slice})));
  const auto& summary = recorder.summary();
  EXPECT_EQ(summary.frames, 2);
  EXPECT_EQ(summary.keyframes, 1);
  EXPECT_EQ(summary.skipped, 1);
  // Here that is 37 bytes: 17 in the five units and 20 in their start codes.
  EXPECT_EQ(summary.bytes, static_cast<std::int64_t>(file.str().size()));
}

TEST(ScreenRecorderTest, SamplesWhoseLengthsDoNotAddUpAreSkippedWhole) {
  const Bytes good = withLength(idrSlice1);
  const Bytes cases[] = {
      {},                  // empty
      {0, 0, 0},           // a cut length
      {0, 0, 0, 9, 0x65},  // a unit running past the end
      {0, 0, 0, 0},        // an empty unit
      [&] {
        Bytes b = good;
        b.push_back(0);
        return b;
      }(),  // trailing garbage
  };
  for (const Bytes& sample : cases) {
    std::ostringstream file;
    ScreenRecorder recorder(file);
    // Uses a key frame, so that waiting for one cannot be the reason for the skip.
    ScreenPacket p = packet(1, true, {});
    p.sample = sample;
    EXPECT_FALSE(recorder.write(p));
    // In the last case a valid unit precedes the stray byte, and still neither it nor the
    // parameter sets may be written. The whole sample must therefore be checked before any output.
    EXPECT_EQ(file.str(), "");
    EXPECT_EQ(recorder.summary().skipped, 1);
  }
}

}  // namespace
}  // namespace tapdeck
