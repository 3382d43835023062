#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"

namespace tapdeck {

enum class ScreenPacketError {
  notScreenPacket = 1,   // the first byte is not the screen packet kind
  truncated,             // shorter than its header or its parameter-set lengths demand
  invalidKeyframeFlag,   // the key frame flag is neither 0 nor 1
  tooManyParameterSets,  // more than 255: the count has one byte
  parameterSetTooLong,   // longer than 65535 bytes: each length has two bytes
};

const std::error_category& screenPacketErrorCategory();

inline std::error_code make_error_code(ScreenPacketError error) {
  return {static_cast<int>(error), screenPacketErrorCategory()};
}

// One encoded video frame of the screen, sent beside the JSON messages on the secure channel.
// Layout, integers big-endian: kind (1), key frame flag (0/1), frame (4 bytes), count N of
// parameter sets (1 byte), N times { length (2 bytes), bytes }, then the sample to the end.
struct ScreenPacket {
  static constexpr std::uint8_t kind = 1;
  static constexpr std::size_t headerSize = 7;

  std::uint32_t frame = 0;
  bool isKeyframe = false;
  std::vector<Bytes> parameterSets;  // raw NAL units, filled on key frames
  Bytes sample;                      // length-prefixed NAL units, as the encoder produced them

  // The packet's bytes, built in one buffer in one pass. A packet that the layout cannot
  // represent (more than 255 parameter sets, or one longer than 65535 bytes) is refused with
  // tooManyParameterSets or parameterSetTooLong, and the frame is to be dropped.
  Result<Bytes> serialized() const;

  // The inverse of serialized(). A record that begins with the kind but is shorter than its
  // header or its parameter-set lengths demand is refused as truncated.
  static Result<ScreenPacket> parse(ByteView record);

  bool operator==(const ScreenPacket&) const = default;
};

// What a decrypted record carries, told by its first byte.
enum class RecordKind {
  screenPacket,  // begins with ScreenPacket::kind
  json,          // begins with "{"
  unknown,       // empty, or any other first byte
};

RecordKind recordKind(ByteView record);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::ScreenPacketError> : std::true_type {};
