/*
 * Checks the binary layout of ScreenPacket in both directions, and how recordKind tells such a
 * record from JSON. The header is seven bytes: 0x01, a keyframe flag of 0 or 1, a four-byte
 * big-endian frame number and a count of parameter sets. Each set follows behind a two-byte
 * big-endian length, and what remains is the sample, which has no length of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/screen_packet.hpp"

namespace tapdeck {
namespace {

Bytes filled(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(ScreenPacket, LaysOutThePublishedExamples) {
  const Bytes sps = filled(15, 0x40);
  const Bytes pps = filled(4, 0x80);
  const Bytes sample = {0, 0, 0, 2, 0x65, 0x88};
  struct Case {
    ScreenPacket packet;
    Bytes expected;
  };
  // Frame 258 becomes 00 00 01 02 and 16909060 becomes 01 02 03 04, which would expose swapped
  // bytes. The last row holds an empty set, written as length 00 00 with no data, before a
  // one-byte set.
  const Case cases[] = {
      {{1, true, {sps, pps}, sample},
       concat({{0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0F},
               sps,
               {0x00, 0x04},
               pps,
               sample})},
      {{258, false, {}, sample}, concat({{0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00}, sample})},
      {{16909060, false, {}, {}}, {0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00}},
      {{0xFFFFFFFF, true, {{}, {0xAB}}, {}},
       {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x01, 0xAB}},
  };
  for (const auto& c : cases) {
    const auto bytes = c.packet.serialized();
    ASSERT_TRUE(bytes) << c.packet.frame;
    EXPECT_EQ(*bytes, c.expected) << c.packet.frame;
    // Parsing starts from the handwritten bytes, not the serialized ones, so a mistake shared by
    // writer and reader cannot cancel out.
    const auto parsed = ScreenPacket::parse(c.expected);
    ASSERT_TRUE(parsed) << c.packet.frame;
    EXPECT_EQ(*parsed, c.packet) << c.packet.frame;
  }
}

TEST(ScreenPacket, RefusesWhatTheLayoutCannotHold) {
  ScreenPacket packet{7, true, std::vector<Bytes>(255, Bytes{1}), {}};
  const auto full = packet.serialized();
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)[6], 255);
  // The count byte is full at 255; a 256th set would wrap it to 0, so serialized() has to refuse.
  packet.parameterSets.push_back({2});
  EXPECT_EQ(packet.serialized().error(), make_error_code(ScreenPacketError::tooManyParameterSets));

  // 65535 is the largest length two bytes can hold. The one-byte sample behind it shows that the
  // reader stops where the set ends.
  ScreenPacket large{7, true, {Bytes(65535, 0x11)}, {9}};
  const auto largest = large.serialized();
  ASSERT_TRUE(largest);
  EXPECT_EQ(ScreenPacket::parse(*largest).value(), large);
  large.parameterSets[0].push_back(0x11);
  EXPECT_EQ(large.serialized().error(), make_error_code(ScreenPacketError::parameterSetTooLong));
}

TEST(ScreenPacket, RefusesRecordsShorterThanTheirLayout) {
  struct Case {
    Bytes record;
    ScreenPacketError error;
  };
  // The first byte is judged before the length: a full header starting with 0x02 is
  // notScreenPacket, while a lone 0x01 is truncated. The row with length 0x00, 0x05 has only four
  // bytes left to read.
  const Case cases[] = {
      {{}, ScreenPacketError::notScreenPacket},
      {{'{', '}'}, ScreenPacketError::notScreenPacket},
      {{0x02, 0, 0, 0, 0, 1, 0}, ScreenPacketError::notScreenPacket},
      {{0x01}, ScreenPacketError::truncated},
      {{0x01, 0x01, 0, 0, 0, 1}, ScreenPacketError::truncated},
      {{0x01, 0x01, 0, 0, 0, 1, 1}, ScreenPacketError::truncated},
      {{0x01, 0x01, 0, 0, 0, 1, 1, 0x00}, ScreenPacketError::truncated},
      {{0x01, 0x01, 0, 0, 0, 1, 1, 0x00, 0x05, 1, 2, 3, 4}, ScreenPacketError::truncated},
      {{0x01, 0x01, 0, 0, 0, 1, 2, 0x00, 0x00, 0xFF, 0xFF}, ScreenPacketError::truncated},
      {{0x01, 0x02, 0, 0, 0, 1, 0}, ScreenPacketError::invalidKeyframeFlag},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenPacket::parse(c.record).error(), make_error_code(c.error))
        << ::testing::PrintToString(c.record);
  }
  // Exactly long enough: the sample is empty.
  const auto exact = ScreenPacket::parse(Bytes{0x01, 0x01, 0, 0, 0, 1, 1, 0x00, 0x02, 7, 8});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->parameterSets, std::vector<Bytes>{Bytes({7, 8})});
  EXPECT_TRUE(exact->sample.empty());
}

TEST(RecordKind, FirstByteTellsPacketsFromJson) {
  const std::string json = R"({"pong":{}})";
  EXPECT_EQ(recordKind(Bytes(json.begin(), json.end())), RecordKind::json);
  EXPECT_EQ(recordKind(ScreenPacket{1, false, {}, {}}.serialized().value()),
            RecordKind::screenPacket);
  EXPECT_EQ(recordKind(Bytes{}), RecordKind::unknown);
  // An array is valid JSON too, but a message is an object, so only '{' counts as JSON here.
  EXPECT_EQ(recordKind(Bytes{'['}), RecordKind::unknown);
}

}  // namespace
}  // namespace tapdeck
