#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "platform/input_events.hpp"

namespace tapdeck {

// Pointer bookkeeping shared between the injector (main thread) and the screen streamers
// (their own queues): where the injector last posted the pointer and when, and how many
// moves of each connected phone have been carried out, which the cursor reports echo back so
// that a phone can tell which of its moves a reported position already includes. Every
// access takes the lock, the real-cursor query included; nothing is posted under it. The
// poster and the clock must outlive this object.
class PointerState {
 public:
  // For half a second after a posted move, the next one starts from that move's target,
  // even before the desktop has carried it out; after that, from the real cursor, which a
  // local mouse may have moved meanwhile.
  static constexpr Duration postedPointWins = seconds(0.5);

  struct Posted {
    DisplayPoint point;
    TimePoint time;
    friend bool operator==(const Posted&, const Posted&) = default;
  };
  struct CursorReport {
    DisplayPoint position;
    std::int64_t applied = 0;
    friend bool operator==(const CursorReport&, const CursorReport&) = default;
  };

  PointerState(const InputEventPoster& poster, const Clock& clock)
      : poster_(poster), clock_(clock) {}

  // Where a new pointer event starts from: the last posted point while it is younger than
  // postedPointWins, else the real cursor, else (0, 0) when that cannot be read.
  DisplayPoint basePoint() const;
  // A move was posted at point, now.
  void notePosted(DisplayPoint point);
  // The last posted move; nothing before the first.
  std::optional<Posted> posted() const;

  // One more move of this peer was handled.
  void noteApplied(const Uuid& peer);
  // Moves handled for this peer so far; 0 for a peer never seen.
  std::int64_t applied(const Uuid& peer) const;
  // The peer's connection ended: its counter goes.
  void forget(const Uuid& peer);

  // The base point and the peer's applied count, read together.
  CursorReport cursorReport(const Uuid& peer) const;

 private:
  DisplayPoint basePointLocked() const;

  const InputEventPoster& poster_;
  const Clock& clock_;
  mutable std::mutex lock_;
  std::optional<Posted> posted_;
  std::map<Uuid, std::int64_t> applied_;
};

}  // namespace tapdeck
