#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "core/clock.hpp"

namespace tapdeck {

// The screen packets sent and not yet acknowledged, and the rule that holds new frames back
// while too many of them, or too many bytes, are on their way. A packet of any size may go
// when nothing is in flight; with 1 to 7 outstanding only while they total under 64 KiB;
// with 8 or more, none. One queue's state: not thread-safe.
class FlightWindow {
 public:
  static constexpr std::size_t maxPackets = 7;
  static constexpr std::int64_t byteLimit = 65536;

  struct Entry {
    TimePoint sent;
    std::int64_t bytes = 0;
  };

  bool canSend() const;
  void add(std::uint32_t frame, Entry entry);
  // The entry of frame, removed; nothing for a frame not in flight.
  std::optional<Entry> acknowledge(std::uint32_t frame);
  // When the oldest packet in flight was sent; nothing when none is.
  std::optional<TimePoint> oldestSent() const;
  // The outstanding packets are given up.
  void clear();

  std::size_t size() const { return entries_.size(); }
  std::int64_t bytes() const { return bytes_; }

 private:
  std::map<std::uint32_t, Entry> entries_;
  std::int64_t bytes_ = 0;
};

}  // namespace tapdeck
