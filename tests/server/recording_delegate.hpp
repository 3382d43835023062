/*
 * Turns the server's delegate callbacks into a list of flat records that a test can query
 * afterwards or block on. Each callback packs its arguments into one report, appends it under the
 * mutex and wakes the waiters. Readers copy out under the same mutex, so a test on another thread
 * never holds a reference into the list. The two hooks are not covered by the mutex, so they must
 * be set before reports can arrive from another thread.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/remote_server.hpp"
#include "server/remote_server_delegate.hpp"

namespace tapdeck::testing {

// One delegate call, as recorded.
struct Report {
  enum class Kind { state, requestPairing, withdrawPairing, pair, connect, disconnect, receive };

  // Tells which fields below carry a value; the others stay empty, so peer is null in a
  // requestPairing report. The callbacks fill the fields by position, so their order must match
  // those initializers.
  Kind kind;
  RemoteServerState state;
  PairingRequestPtr request;
  std::string deviceID;
  std::string deviceName;
  std::optional<Key256> secret;
  RemotePeerPtr peer;
  std::optional<ClientMessage> message;
};

// Records every report in order; usable from the main queue's thread while the test waits
// on another. onRequest, when set, runs for each pairing request (e.g. to answer it).
class RecordingDelegate final : public RemoteServerDelegate {
 public:
  std::function<void(const PairingRequestPtr&)> onRequest;
  std::function<void(const std::string& deviceID, const Key256& secret)> onPair;

  void serverDidChangeState(RemoteServer&, const RemoteServerState& state) override {
    add({Report::Kind::state, state, {}, {}, {}, {}, {}, {}});
  }
  void serverDidRequestPairing(RemoteServer&, const PairingRequestPtr& request) override {
    add({Report::Kind::requestPairing, {}, request, {}, {}, {}, {}, {}});
    // Runs after the report is stored and with the mutex free, so the hook may query this delegate
    // without deadlocking.
    if (onRequest) onRequest(request);
  }
  void serverDidWithdrawPairing(RemoteServer&, const PairingRequestPtr& request) override {
    add({Report::Kind::withdrawPairing, {}, request, {}, {}, {}, {}, {}});
  }
  void serverDidPair(RemoteServer&, const std::string& deviceID, const std::string& deviceName,
                     const Key256& secret) override {
    // Runs before the report is added, so a test that has waited for the pair report finds the
    // hook's effects in place.
    if (onPair) onPair(deviceID, secret);
    add({Report::Kind::pair, {}, {}, deviceID, deviceName, secret, {}, {}});
  }
  void serverDidConnect(RemoteServer&, const RemotePeerPtr& peer) override {
    add({Report::Kind::connect, {}, {}, {}, {}, {}, peer, {}});
  }
  void serverDidDisconnect(RemoteServer&, const RemotePeerPtr& peer) override {
    add({Report::Kind::disconnect, {}, {}, {}, {}, {}, peer, {}});
  }
  void serverDidReceive(RemoteServer&, const ClientMessage& message,
                        const RemotePeerPtr& peer) override {
    add({Report::Kind::receive, {}, {}, {}, {}, {}, peer, message});
  }

  std::vector<Report> all() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<Report> ofKind(Report::Kind kind) const {
    std::vector<Report> out;
    // Walks a copy, so the mutex is not held while matching reports are collected.
    for (auto& report : all()) {
      if (report.kind == kind) out.push_back(report);
    }
    return out;
  }
  std::vector<RemoteServerState> states() const {
    std::vector<RemoteServerState> out;
    for (auto& report : ofKind(Report::Kind::state)) out.push_back(report.state);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

  // Waits (real time) until some report of kind satisfies match; for tests on real threads.
  std::optional<Report> waitFor(Report::Kind kind,
                                const std::function<bool(const Report&)>& match = nullptr,
                                std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    std::optional<Report> found;
    // The predicate is also checked before the first wait, so a report that came earlier counts,
    // and the oldest match wins. On a timeout, found stays empty.
    changed_.wait_for(lock, timeout, [&] {
      for (const auto& report : reports_) {
        if (report.kind == kind && (!match || match(report))) {
          found = report;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  void add(Report report) {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    // Notifies after unlocking, so a woken waiter does not run straight into a held mutex.
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
};

}  // namespace tapdeck::testing
