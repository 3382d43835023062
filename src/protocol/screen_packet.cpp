/*
 * Converts one encoded video frame to and from its binary record, and tells such records from JSON
 * ones by their first byte. Writing checks the limits of the length fields before it builds any
 * output. Reading walks the record with a single offset, checking what remains before each access,
 * and stops at the first error. Both directions must keep the same field order and widths.
 */
#include "protocol/screen_packet.hpp"

#include <limits>
#include <string>

namespace tapdeck {
namespace {

class ScreenPacketErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "screen packet"; }
  std::string message(int value) const override {
    switch (static_cast<ScreenPacketError>(value)) {
      case ScreenPacketError::notScreenPacket:
        return "The record is not a screen packet.";
      case ScreenPacketError::truncated:
        return "The screen packet is shorter than its layout demands.";
      case ScreenPacketError::invalidKeyframeFlag:
        return "The screen packet's key frame flag is neither 0 nor 1.";
      case ScreenPacketError::tooManyParameterSets:
        return "A screen packet holds at most 255 parameter sets.";
      case ScreenPacketError::parameterSetTooLong:
        return "A parameter set in a screen packet is at most 65535 bytes long.";
    }
    return "Unknown screen packet error.";
  }
};

}  // namespace

const std::error_category& screenPacketErrorCategory() {
  static const ScreenPacketErrorCategory category;
  return category;
}

Result<Bytes> ScreenPacket::serialized() const {
  // The count is later cast to one byte, so 256 sets would be written as 0 and a reader would take
  // their bytes for the sample.
  if (parameterSets.size() > std::numeric_limits<std::uint8_t>::max()) {
    return ScreenPacketError::tooManyParameterSets;
  }
  // Adds up the exact output size so that the buffer is allocated once: sets of 10 and 4 bytes
  // with a 100-byte sample give 7 + 100 + 12 + 6 = 125.
  std::size_t size = headerSize + sample.size();
  for (const Bytes& set : parameterSets) {
    if (set.size() > std::numeric_limits<std::uint16_t>::max()) {
      return ScreenPacketError::parameterSetTooLong;
    }
    size += 2 + set.size();
  }

  Bytes out;
  out.reserve(size);
  out.push_back(kind);
  out.push_back(isKeyframe ? 1 : 0);
  // Most significant byte first: frame 0x01020304 is written as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(frame >> shift));
  out.push_back(static_cast<std::uint8_t>(parameterSets.size()));
  for (const Bytes& set : parameterSets) {
    out.push_back(static_cast<std::uint8_t>(set.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(set.size()));
    out.insert(out.end(), set.begin(), set.end());
  }
  out.insert(out.end(), sample.begin(), sample.end());
  return out;
}

Result<ScreenPacket> ScreenPacket::parse(ByteView record) {
  // The kind is tested before the length, so a short record of another kind is reported as
  // notScreenPacket, not as truncated.
  if (record.empty() || record[0] != kind) return ScreenPacketError::notScreenPacket;
  if (record.size() < headerSize) return ScreenPacketError::truncated;
  if (record[1] > 1) return ScreenPacketError::invalidKeyframeFlag;

  ScreenPacket packet;
  packet.isKeyframe = record[1] == 1;
  packet.frame = (std::uint32_t{record[2]} << 24) | (std::uint32_t{record[3]} << 16) |
                 (std::uint32_t{record[4]} << 8) | std::uint32_t{record[5]};
  const std::size_t count = record[6];
  std::size_t offset = headerSize;
  packet.parameterSets.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The offset never passes the end of the record, because each advance is checked first; the
    // unsigned subtraction therefore cannot wrap.
    if (record.size() - offset < 2) return ScreenPacketError::truncated;
    // Bytes 01 2C give 1 * 256 + 44 = 300.
    const std::size_t length = (std::size_t{record[offset]} << 8) | record[offset + 1];
    offset += 2;
    if (record.size() - offset < length) return ScreenPacketError::truncated;
    packet.parameterSets.emplace_back(record.begin() + offset, record.begin() + offset + length);
    offset += length;
  }
  // The sample has no length field, so it takes whatever is left, possibly nothing.
  packet.sample.assign(record.begin() + offset, record.end());
  return packet;
}

// Looks at the first byte only and validates nothing further; JSON text with leading white space
// counts as unknown.
RecordKind recordKind(ByteView record) {
  if (record.empty()) return RecordKind::unknown;
  if (record[0] == ScreenPacket::kind) return RecordKind::screenPacket;
  if (record[0] == '{') return RecordKind::json;
  return RecordKind::unknown;
}

}  // namespace tapdeck
