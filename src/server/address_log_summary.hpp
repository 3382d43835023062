#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "core/serial_queue.hpp"

namespace tapdeck {

// Keeps what a peer on the network can make the server log at will (a line for every
// connection refused or closed before it authenticated) to a few lines per address: the
// first such event of an address is logged as it happens; those that follow are counted,
// and every `interval` one line per address gives the count since the last. An address
// with nothing to count at the end of an interval is forgotten, so its next event is
// logged at once again. At most maxAddresses are followed at a time; the events of further
// addresses are counted together, as "other addresses".
//
// Lines read "connection from ADDRESS " followed by the event's words. Used on the queue
// given, which must outlive it; its timer holds it weakly, so it may be destroyed anywhere.
class AddressLogSummary {
 public:
  static constexpr Duration interval = std::chrono::minutes(1);
  static constexpr std::size_t maxAddresses = 256;

  // category: the logger's; event: the words after the address ("refused: too many").
  AddressLogSummary(SerialQueue& queue, std::string category, std::string event);
  AddressLogSummary(const AddressLogSummary&) = delete;
  AddressLogSummary& operator=(const AddressLogSummary&) = delete;

  // One more event from address, now.
  void note(const std::string& address);

 private:
  struct State {
    SerialQueue& queue;
    const std::string category;
    const std::string event;
    std::map<std::string, std::size_t> counts;  // per address, since its last line
    bool othersSeen = false;
    std::size_t others = 0;
    bool sweepScheduled = false;
  };
  static void sweep(State& state);
  static void schedule(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tapdeck
