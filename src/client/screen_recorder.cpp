/*
 * Converts length-prefixed AVC samples to start-code form in two passes: a sample is first split
 * into spans, and bytes are written only if its lengths add up. The spans are offsets into the
 * packet's own sample, so no payload is copied.
 */
#include "client/screen_recorder.hpp"

#include <vector>

namespace tapdeck {
namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

struct NalSpan {
  std::size_t offset;
  std::size_t size;
};

// The NAL units of an AVC sample (4-byte big-endian lengths); nothing when the lengths run
// past the end or a unit is empty.
bool splitSample(const Bytes& sample, std::vector<NalSpan>& units) {
  std::size_t at = 0;
  while (at < sample.size()) {
    if (sample.size() - at < 4) return false;
    const std::size_t size = (std::size_t{sample[at]} << 24) | (std::size_t{sample[at + 1]} << 16) |
                             (std::size_t{sample[at + 2]} << 8) | std::size_t{sample[at + 3]};
    at += 4;
    // Compared with the bytes left, not added to at, so a huge length cannot overflow: in a
    // 10-byte sample a prefix of 6 fits, 7 fails.
    if (size == 0 || size > sample.size() - at) return false;
    units.push_back({at, size});
    at += size;
  }
  return !units.empty();
}

}  // namespace

bool ScreenRecorder::write(const ScreenPacket& packet) {
  std::vector<NalSpan> units;
  if (!splitSample(packet.sample, units)) {
    ++summary_.skipped;
    return false;
  }
  // Reached only by a well-formed sample, so a malformed key frame does not start the recording.
  if (packet.isKeyframe) keyframeSeen_ = true;
  if (!keyframeSeen_) {
    ++summary_.skipped;
    return true;
  }
  if (packet.isKeyframe) {
    for (const Bytes& set : packet.parameterSets) writeNal(set.data(), set.size());
    ++summary_.keyframes;
  }
  for (const NalSpan& unit : units) writeNal(packet.sample.data() + unit.offset, unit.size);
  ++summary_.frames;
  out_.flush();
  return true;
}

void ScreenRecorder::writeNal(const std::uint8_t* data, std::size_t size) {
  out_.write(reinterpret_cast<const char*>(startCode), sizeof startCode);
  out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  summary_.bytes += static_cast<std::int64_t>(sizeof startCode + size);
}

}  // namespace tapdeck
