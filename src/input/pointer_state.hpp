#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "core/uuid.hpp"

namespace tapdeck {

// Pointer bookkeeping shared between the injector (main thread) and the screen streamers
// (their own queues): how many moves of each connected phone have been carried out, which
// the cursor reports echo back. Every access takes the lock.
class PointerState {
 public:
  // One more move of this peer was handled.
  void noteApplied(const Uuid& peer);
  // Moves handled for this peer so far; 0 for a peer never seen.
  std::int64_t applied(const Uuid& peer) const;
  // The peer's connection ended: its counter goes.
  void forget(const Uuid& peer);

 private:
  mutable std::mutex lock_;
  std::map<Uuid, std::int64_t> applied_;
};

}  // namespace tapdeck
