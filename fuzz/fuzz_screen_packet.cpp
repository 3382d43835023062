// Parses arbitrary bytes as a screen packet. A record that parses must serialise back to exactly
// the same bytes, since the layout has one form per packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/screen_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tapdeck::ByteView input(data, size);
  const auto packet = tapdeck::ScreenPacket::parse(input);
  if (!packet) return 0;
  if (tapdeck::recordKind(input) != tapdeck::RecordKind::screenPacket) std::abort();
  const auto bytes = packet->serialized();
  if (!bytes || bytes->size() != size || std::memcmp(bytes->data(), data, size) != 0) std::abort();
  return 0;
}
