#include "platform/avcodec/annex_b.hpp"

#include <cstddef>
#include <cstdint>

namespace tapdeck {
namespace {

// The index just past the next 00 00 01 at or after from, or stream.size() when none follows.
std::size_t pastStartCode(ByteView stream, std::size_t from) {
  for (std::size_t index = from; index + 3 <= stream.size(); ++index) {
    if (stream[index] == 0 && stream[index + 1] == 0 && stream[index + 2] == 1) return index + 3;
  }
  return stream.size();
}

}  // namespace

std::vector<ByteView> splitAnnexB(ByteView stream) {
  std::vector<ByteView> units;
  std::size_t begin = pastStartCode(stream, 0);
  while (begin < stream.size()) {
    const std::size_t next = pastStartCode(stream, begin);
    // A unit ends before the next start code; the zero of a 4-byte start code and any
    // trailing_zero_8bits belong to no unit (a NAL unit never ends in a zero byte).
    std::size_t end = next < stream.size() ? next - 3 : stream.size();
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    begin = next;
  }
  return units;
}

void appendAvcSample(ByteView annexB, Bytes& sample) {
  for (ByteView unit : splitAnnexB(annexB)) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    sample.push_back(static_cast<std::uint8_t>(length >> 24));
    sample.push_back(static_cast<std::uint8_t>(length >> 16));
    sample.push_back(static_cast<std::uint8_t>(length >> 8));
    sample.push_back(static_cast<std::uint8_t>(length));
    sample.insert(sample.end(), unit.begin(), unit.end());
  }
}

}  // namespace tapdeck
