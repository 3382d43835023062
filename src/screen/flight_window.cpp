/*
 * Keeps the outstanding packets by frame number beside a running byte total; add, acknowledge and
 * clear change both together, so canSend need not sum the entries.
 */
#include "screen/flight_window.hpp"

namespace tapdeck {

bool FlightWindow::canSend() const {
  if (entries_.empty()) return true;
  if (entries_.size() > maxPackets) return false;
  // The next packet's own size is not counted: at 65535 bytes one more may still go and carry the
  // total past the limit.
  return bytes_ < byteLimit;
}

void FlightWindow::add(std::uint32_t frame, Entry entry) {
  // A number comes round again only after 2^32 packets; the newer one replaces the old.
  acknowledge(frame);
  entries_[frame] = entry;
  bytes_ += entry.bytes;
}

std::optional<FlightWindow::Entry> FlightWindow::acknowledge(std::uint32_t frame) {
  auto found = entries_.find(frame);
  if (found == entries_.end()) return std::nullopt;
  Entry entry = found->second;
  entries_.erase(found);
  bytes_ -= entry.bytes;
  return entry;
}

std::optional<TimePoint> FlightWindow::oldestSent() const {
  std::optional<TimePoint> oldest;
  // Frame numbers wrap, so the map's first entry need not be the oldest.
  for (const auto& [frame, entry] : entries_) {
    if (!oldest || entry.sent < *oldest) oldest = entry.sent;
  }
  return oldest;
}

void FlightWindow::clear() {
  entries_.clear();
  bytes_ = 0;
}

}  // namespace tapdeck
