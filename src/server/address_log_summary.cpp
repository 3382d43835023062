/*
 * Thins out repeated log lines by counting events between timed sweeps. note() logs or counts an
 * event and makes sure a sweep is pending; the sweep prints and resets the counts, and the timer
 * is set again while anything is still tracked.
 */
#include "server/address_log_summary.hpp"

#include <chrono>
#include <utility>

#include "core/log.hpp"

namespace tapdeck {

AddressLogSummary::AddressLogSummary(SerialQueue& queue, std::string category, std::string event)
    : state_(std::make_shared<State>(
          State{queue, std::move(category), std::move(event), {}, false, 0, false})) {}

void AddressLogSummary::note(const std::string& address) {
  State& s = *state_;
  if (auto found = s.counts.find(address); found != s.counts.end()) {
    ++found->second;
  } else if (s.counts.size() < maxAddresses) {
    // Starts at 0 because this event gets its own line: three events before a sweep give one line
    // now and "2 more" then.
    s.counts.emplace(address, 0);
    logger(s.category)->info("connection from {} {}", address, s.event);
  } else if (std::exchange(s.othersSeen, true)) {
    ++s.others;
  } else {
    logger(s.category)
        ->info("connection from {} {} (and from other addresses, counted together)", address,
               s.event);
  }
  schedule(state_);
}

void AddressLogSummary::schedule(const std::shared_ptr<State>& state) {
  if (state->sweepScheduled) return;
  state->sweepScheduled = true;
  state->queue.after(interval, [weak = std::weak_ptr<State>(state)] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first, or the schedule() below would return without setting the timer.
    self->sweepScheduled = false;
    sweep(*self);
    if (!self->counts.empty() || self->othersSeen) schedule(self);
  });
}

void AddressLogSummary::sweep(State& s) {
  const auto length = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
  auto log = logger(s.category);
  for (auto it = s.counts.begin(); it != s.counts.end();) {
    if (it->second == 0) {
      it = s.counts.erase(it);
      continue;
    }
    log->info("connection from {} {} ({} more in the last {} s)", it->first, s.event, it->second,
              length);
    // The entry stays for one more interval; if no event comes by the next sweep, it is erased
    // there.
    it->second = 0;
    ++it;
  }
  if (s.others != 0) {
    log->info("connection from other addresses {} ({} more in the last {} s)", s.event, s.others,
              length);
    s.others = 0;
  } else {
    s.othersSeen = false;
  }
}

}  // namespace tapdeck
