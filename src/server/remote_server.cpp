/*
 * Runs the server side of phone connections: it opens a listener, advertises its port, turns
 * accepted connections into sessions and passes their reports to the delegate. Public calls post
 * to the server queue, where the listener, the session table and the pairing cooldowns are touched
 * without a lock; the mutex covers the delegate, the two callbacks and the state, which other
 * threads use. A listener's ready report leads to publishing, while its failure drops both
 * listener and advertisement and schedules another start. Reports travel the other way, posted to
 * the main queue.
 */
#include "server/remote_server.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/weak_call.hpp"
#include "server/server_session.hpp"
#include "transport/framed_connection.hpp"

namespace tapdeck {
namespace {

std::shared_ptr<spdlog::logger> log() { return logger("server"); }

// Some error codes may carry no text; the fallback keeps a failed state from showing an empty
// reason.
std::string describe(const std::error_code& error) {
  const std::string text = error.message();
  return text.empty() ? "unknown error" : text;
}

}  // namespace

std::shared_ptr<RemoteServer> RemoteServer::make(std::string macID, std::string macName,
                                                 Environment environment, Options options) {
  return std::make_shared<RemoteServer>(PassKey(), std::move(macID), std::move(macName),
                                        std::move(environment), std::move(options));
}

// queue_ is read from the listenerFactory_ member, because the environment's pointer has been
// moved from by then. This relies on listenerFactory_ being declared before queue_ in the class.
RemoteServer::RemoteServer(PassKey, std::string macID, std::string macName, Environment environment,
                           Options options)
    : macID_(std::move(macID)),
      macName_(std::move(macName)),
      mainQueue_(environment.mainQueue),
      listenerFactory_(std::move(environment.listenerFactory)),
      queue_(listenerFactory_->queue()),
      advertiser_(environment.advertiser),
      defaults_(environment.defaults),
      options_(std::move(options)),
      secretForDevice_([](const std::string&) { return std::optional<Key256>(); }),
      allowsPairing_([] { return true; }) {}

RemoteServer::~RemoteServer() {
  // The advertiser would otherwise report to a queue that may go away.
  if (published_) advertiser_.withdraw();
  // The listener and the sessions belong to the server queue: they are closed there. Their
  // reports reach nothing any more, the server being gone.
  auto closeAll = [listener = std::move(listener_), sessions = std::move(sessions_)] {
    if (listener) listener->cancel();
    // Closing inside the loop cannot disturb this map: the sessions' weak owner no longer locks,
    // so no removeSession call comes back.
    for (const auto& [key, entry] : sessions) entry.session->closeNow();
  };
  if (queue_.isCurrent()) {
    closeAll();
  } else {
    queue_.post(std::move(closeAll));
  }
}

void RemoteServer::setDelegate(std::weak_ptr<RemoteServerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void RemoteServer::setSecretForDevice(SecretLookup lookup) {
  std::lock_guard lock(mutex_);
  secretForDevice_ = std::move(lookup);
}

void RemoteServer::setAllowsPairing(PairingPolicy policy) {
  std::lock_guard lock(mutex_);
  allowsPairing_ = std::move(policy);
}

// Hands out a copy. A session takes it when it is constructed, so a lookup set later applies to
// sessions accepted afterwards.
RemoteServer::SecretLookup RemoteServer::secretForDevice() const {
  std::lock_guard lock(mutex_);
  return secretForDevice_;
}

bool RemoteServer::allowsPairing() const {
  PairingPolicy policy;
  {
    // The policy is copied under the lock and called after its release, so it may itself use this
    // server's locked methods without deadlocking.
    std::lock_guard lock(mutex_);
    policy = allowsPairing_;
  }
  return !policy || policy();
}

// Finds the session's address in the table, then that address's last refusal. With a refusal at
// 100 s, a request at 129 s is denied, while one at 130 s erases the entry and goes through. A
// session no longer in the table counts as not cooling down.
bool RemoteServer::pairingCoolingDown(const ServerSession& session) {
  const auto entry = sessions_.find(&session);
  if (entry == sessions_.end()) return false;
  const auto refused = pairingRefusedAt_.find(entry->second.remoteAddress);
  if (refused == pairingRefusedAt_.end()) return false;
  if (queue_.clock().now() - refused->second < pairingCooldown) {
    log()->debug("pairing request from {} denied: its last one was refused or timed out",
                 entry->second.remoteAddress);
    return true;
  }
  pairingRefusedAt_.erase(refused);
  return false;
}

// Needs the session to be still in the table, since the address comes from there; a session
// therefore reports its refusal before it closes.
void RemoteServer::pairingRefused(const ServerSession& session) {
  const auto entry = sessions_.find(&session);
  if (entry == sessions_.end()) return;
  const TimePoint now = queue_.clock().now();
  std::erase_if(pairingRefusedAt_,
                [now](const auto& refused) { return now - refused.second >= pairingCooldown; });
  pairingRefusedAt_[entry->second.remoteAddress] = now;
}

RemoteServerState RemoteServer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void RemoteServer::start() {
  queue_.post(weakCall(weak_from_this(), &RemoteServer::startListener));
}

void RemoteServer::closeSessions(std::string deviceID) {
  queue_.post(weakCall(weak_from_this(), &RemoteServer::closeSessionsOnQueue, std::move(deviceID)));
}

void RemoteServer::closeSessionsOnQueue(const std::string& deviceID) {
  for (const auto& [key, entry] : sessions_) {
    // close() posts the actual closing. Closing directly could reach removeSession and erase from
    // sessions_ during this loop.
    if (entry.session->usesPairingOf(deviceID)) entry.session->close();
  }
}

void RemoteServer::startListener() {
  if (listener_) return;
  ListenerParameters parameters{options_.fixedPort, options_.bindAddress,
                                !defaults_.boolForKey(noPeerToPeerKey)};
  // Paired phones remember the port: a new listener takes the old one back if it is free.
  if (!parameters.port && lastPort_ != 0) parameters.port = lastPort_;
  auto made = listenerFactory_->makeListener(parameters);
  // Only a remembered port differs from the fixed one. If 52000 was used before and is now taken,
  // the second try lets the system choose; with a fixed port there is no second try.
  if (!made && parameters.port != options_.fixedPort) {
    parameters.port = options_.fixedPort;
    made = listenerFactory_->makeListener(parameters);
  }
  if (!made) {
    setState(RemoteServerState::failed(describe(made.error())));
    return;
  }
  // Raised before the listener starts, so reports still under way from an earlier one carry a
  // smaller number and are ignored.
  const std::uint64_t generation = ++listenerGeneration_;
  listener_ = std::move(*made);
  includePeerToPeer_ = parameters.includePeerToPeer;
  listenerReady_ = false;
  setState(RemoteServerState::starting());
  listener_->start(weakCall(weak_from_this(), &RemoteServer::handleListenerState, generation),
                   weakCall(weak_from_this(), &RemoteServer::accept));
}

void RemoteServer::handleListenerState(std::uint64_t generation, const ListenerState& state) {
  if (generation != listenerGeneration_ || !listener_) return;
  switch (state.kind) {
    case ListenerState::Kind::ready: {
      listenerReady_ = true;
      const std::uint16_t port = listener_->port();
      lastPort_ = port;
      // Published before the state says so.
      if (!published_) publish(generation, port);  // else ready again after waiting
      setState(RemoteServerState::advertising(port));
      break;
    }
    // The listener is kept and may become ready again, so the advertisement stays published and no
    // restart is scheduled.
    case ListenerState::Kind::waiting:
      listenerReady_ = false;
      setState(RemoteServerState::failed(describe(state.error)));
      break;
    case ListenerState::Kind::failed: {
      setState(RemoteServerState::failed(describe(state.error)));
      dropListener();
      // If someone calls start() during the delay, the timer's later call finds a listener and
      // does nothing.
      queue_.after(restartDelay, weakCall(weak_from_this(), &RemoteServer::start));
      break;
    }
  }
}

void RemoteServer::publish(std::uint64_t generation, std::uint16_t port) {
  published_ = true;
  const ServiceDescription service{
      macName_, serviceType, port, {{"id", macID_}, {"v", "2"}}, includePeerToPeer_};
  advertiser_.publish(
      service, queue_,
      ServiceAdvertiser::Handlers{
          weakCall(weak_from_this(), &RemoteServer::handleAdvertiserFailure, generation),
          weakCall(weak_from_this(), &RemoteServer::handleAdvertiserEstablished, generation)});
}

void RemoteServer::handleAdvertiserFailure(std::uint64_t generation, const std::string& errorText) {
  if (generation != listenerGeneration_ || !listener_) return;
  // Phones that know the address can still connect; only discovery is lost.
  setState(RemoteServerState::failed(errorText));
}

void RemoteServer::handleAdvertiserEstablished(std::uint64_t generation, const std::string&) {
  // The readiness check keeps a late advertiser success from replacing the failure shown while the
  // listener is waiting.
  if (generation != listenerGeneration_ || !listener_ || !listenerReady_) return;
  // Back from an advertising failure.
  if (state().kind == RemoteServerState::Kind::failed) {
    setState(RemoteServerState::advertising(listener_->port()));
  }
}

// The generation stays as it is here; until the next listener is made, the null listener_ is what
// makes the handlers ignore late reports.
void RemoteServer::dropListener() {
  if (listener_) listener_->cancel();
  listener_.reset();
  listenerReady_ = false;
  if (published_) advertiser_.withdraw();
  published_ = false;
}

void RemoteServer::accept(IncomingConnection connection) {
  // Read before the transport is moved into the framed connection below.
  std::string address = connection.transport->remoteAddress();
  if (!makeRoomForHandshake(address)) {
    refusedLog_.note(address);
    connection.transport->cancel();
    return;
  }
  auto framed = FramedConnection::create(std::move(connection.transport));
  framed->setSendBacklogLimit(options_.sendBacklogLimit);
  // Sessions see the server only as their SessionOwner.
  const std::shared_ptr<SessionOwner> owner(shared_from_this(), static_cast<SessionOwner*>(this));
  auto session = std::make_shared<ServerSession>(owner, std::move(framed),
                                                 std::move(connection.remoteDescription));
  // Entered in the table before it starts, so that a close or a pairing question finds its entry.
  sessions_.emplace(session.get(), SessionEntry{session, std::move(address), nextSessionSerial_++});
  session->start();
}

// The address limit goes first because closing one of its connections also lowers the total. With
// 64 open, 16 of them from this address, one is closed and the second check sees 63, so no other
// address loses a connection.
bool RemoteServer::makeRoomForHandshake(const std::string& address) {
  return makeRoom(maxUnauthenticatedPerAddress, &address) && makeRoom(maxUnauthenticated, nullptr);
}

// Counts sessions without a peer, including those awaiting approval, but picks the victim among
// the others by lowest serial. With a limit of 16, 15 leave room; at 16 with one awaiting
// approval, the oldest of the other 15 is closed; if all 16 await approval, the result is false.
bool RemoteServer::makeRoom(std::size_t limit, const std::string* address) {
  std::size_t count = 0;
  const SessionEntry* oldest = nullptr;
  for (const auto& [key, entry] : sessions_) {
    if (entry.session->peer()) continue;
    if (address && entry.remoteAddress != *address) continue;
    ++count;
    if (entry.session->awaitingApproval()) continue;
    if (!oldest || entry.serial < oldest->serial) oldest = &entry;
  }
  if (count < limit) return true;
  if (!oldest) return false;
  // oldest points into the table and dangles once the entry is erased, so the address is noted
  // first and the session is held by its own pointer.
  closedLog_.note(oldest->remoteAddress);
  const auto victim = oldest->session;
  victim->closeNow();             // its close handling removes it from the table
  sessions_.erase(victim.get());  // in case its connection had ended already
  return true;
}

void RemoteServer::removeSession(const ServerSession& session) { sessions_.erase(&session); }

void RemoteServer::setState(RemoteServerState state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  log()->info("server {}", state.description());
  // The report carries its own copy, so the delegate is told of each state in turn even when
  // state() has already moved on.
  report([state](RemoteServerDelegate& delegate, RemoteServer& server) {
    delegate.serverDidChangeState(server, state);
  });
}

void RemoteServer::report(Report call) {
  mainQueue_.post([weak = weak_from_this(), call = std::move(call)] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<RemoteServerDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      // The delegate is locked under the mutex but called outside it, so it may call state() or
      // the setters. Meanwhile self keeps the server alive for the length of the call.
      delegate = self->delegate_.lock();
    }
    if (delegate) call(*delegate, *self);
  });
}

}  // namespace tapdeck
