#pragma once

#include <cstdint>
#include <ostream>

#include "protocol/screen_packet.hpp"

namespace tapdeck {

// Writes the host's screen packets as a playable H.264 elementary stream (Annex B): the
// parameter sets of each key frame, then the frame's NAL units, each behind a start code.
// Frames before the first key frame cannot be decoded and are skipped.
class ScreenRecorder {
 public:
  struct Summary {
    std::int64_t frames = 0;  // written
    std::int64_t keyframes = 0;
    std::int64_t bytes = 0;    // of the file
    std::int64_t skipped = 0;  // before the first key frame, or malformed
  };

  explicit ScreenRecorder(std::ostream& out) : out_(out) {}

  // False when the sample's length prefixes do not add up; nothing of it is written then.
  bool write(const ScreenPacket& packet);
  const Summary& summary() const { return summary_; }

 private:
  void writeNal(const std::uint8_t* data, std::size_t size);

  std::ostream& out_;
  Summary summary_;
  bool keyframeSeen_ = false;
};

}  // namespace tapdeck
