#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/serial_queue.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/user_defaults.hpp"
#include "server/address_log_summary.hpp"
#include "server/listener.hpp"
#include "server/remote_server_delegate.hpp"
#include "server/remote_server_state.hpp"
#include "server/session_owner.hpp"
#include "transport/framed_connection.hpp"
#include "transport/server_handshake.hpp"

namespace tapdeck {

class ServerSession;

// Where the server listens.
struct RemoteServerOptions {
  std::optional<std::uint16_t> fixedPort;  // none: the system picks a free port
  std::string bindAddress = "0.0.0.0";     // every IPv4 interface; tests use "127.0.0.1"
  // Unsent bytes a connection may hold for a phone that does not read (see FramedConnection).
  std::size_t sendBacklogLimit = FramedConnection::defaultSendBacklogLimit;
};

// The host's network endpoint: listens for phones, publishes the DNS-SD service once the
// listener is ready, runs one ServerSession per accepted connection and reports to its
// delegate on the main queue, one report per queue turn, in the order things happened.
//
// Listener creation failure leaves failed(text) until start() is called again; a listener
// that fails later is dropped and started again 3.0 s after (without limit); an advertising
// failure (e.g. no DNS-SD daemon) shows as failed(text) while connections are still served.
// Sessions outlive listener restarts.
//
// Ownership: the server runs on the server queue, which its caller owns and which must
// outlive it; the server owns its listener and its sessions (they hold it weakly, through
// the SessionOwner interface); its owner (the model) holds it strongly, every callback,
// timer and queue hop weakly. When the last reference goes, on any thread, the service is
// withdrawn and the listener and the sessions are handed to the server queue, which closes
// them there; if that queue is torn down first they are dropped with its unrun work, after
// its thread has stopped.
//
// Production (the host owns serverQueue, an AsioQueue, and declares it before the model so
// that it outlives the server):
//   auto server = RemoteServer::make(macID, macName,
//       {mainQueue, std::make_shared<TcpListenerFactory>(serverQueue), advertiser, defaults},
//       options);
// Tests: the same with a MemoryListenerFactory on a ManualQueue.
// Then set the delegate, secretForDevice and allowsPairing, and call start().
class RemoteServer final : public std::enable_shared_from_this<RemoteServer>, private SessionOwner {
 public:
  using SecretLookup = ServerHandshake::SecretLookup;
  using PairingPolicy = std::function<bool()>;

  static constexpr const char* serviceType = "_quorvanevorel._tcp";
  // Defaults key: when true, the service is not offered over peer-to-peer links.
  static constexpr const char* noPeerToPeerKey = "noPeerToPeer";
  static constexpr Duration restartDelay = seconds(3.0);

  // Connections not yet authenticated cost memory (their handshake and a frame of up to
  // ServerSession::maxHandshakeFrameLength) for up to the handshake timeout, and anyone on
  // the network can open them. At most this many are kept, in all and from one address; a
  // new connection beyond either limit closes the oldest such connection (of that address,
  // resp. of all), so a flood cannot lock honest phones out. Connections whose pairing
  // question is with the user are never closed for this; when only they are in the way, the
  // new connection is refused. A user pairs one phone at a time, and a household has a few:
  // 16 per address leaves room for retries while one prompt is up; 64 in all for a few
  // busy addresses (a NAT, a peer-to-peer link) at a few hundred KiB in all.
  static constexpr std::size_t maxUnauthenticated = 64;
  static constexpr std::size_t maxUnauthenticatedPerAddress = 16;
  // After the user refuses a phone's pairing question, or the question goes unanswered for
  // the whole handshake time, new pairing requests from the same address are denied at once
  // for this long: a stranger cannot keep the one question open, and the user is not asked
  // again and again. Resumes of paired phones are unaffected.
  static constexpr Duration pairingCooldown = seconds(30.0);

  using Options = RemoteServerOptions;

  // What the server works with; each must outlive the server.
  struct Environment {
    SerialQueue& mainQueue;  // where the delegate is called
    // Makes the listeners; its queue is the server queue, which runs the listener, every
    // session, the handshakes and the sealing.
    std::shared_ptr<ListenerFactory> listenerFactory;
    ServiceAdvertiser& advertiser;
    UserDefaults& defaults;  // read for noPeerToPeerKey whenever a listener is made
  };

  // A server on the given collaborators; it starts nothing.
  static std::shared_ptr<RemoteServer> make(std::string macID, std::string macName,
                                            Environment environment, Options options = {});

  ~RemoteServer();
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  const std::string& macID() const override { return macID_; }
  const std::string& macName() const override { return macName_; }

  // The setters may be called from any thread; set them before start(). The delegate is held
  // weakly and read when each report is delivered.
  void setDelegate(std::weak_ptr<RemoteServerDelegate> delegate);
  // Looks up a paired phone's secret; called on the server queue. Default: none for all.
  void setSecretForDevice(SecretLookup lookup);
  // Asked on the server queue when a phone starts a new pairing. Default: always true.
  void setAllowsPairing(PairingPolicy policy);

  // Queues the listener's creation on the server queue; does nothing once a listener exists.
  void start();
  // The current state, from any thread.
  RemoteServerState state() const;
  // Closes every connection that stands on that phone's pairing: its authenticated ones and
  // the handshakes resuming it, so that a removed phone's handshake in flight ends too (its
  // proof would be refused anyway). A pairing in progress is left to its user. Returns at once.
  void closeSessions(std::string deviceID);

  SerialQueue& queue() const { return queue_; }

  struct PassKey {
   private:
    friend class RemoteServer;
    PassKey() = default;
  };
  RemoteServer(PassKey, std::string macID, std::string macName, Environment environment,
               Options options);

 private:
  // On the server queue.
  void startListener();
  void handleListenerState(std::uint64_t generation, const ListenerState& state);
  void publish(std::uint64_t generation, std::uint16_t port);
  void handleAdvertiserFailure(std::uint64_t generation, const std::string& errorText);
  void handleAdvertiserEstablished(std::uint64_t generation, const std::string& registeredName);
  void accept(IncomingConnection connection);
  // Keeps the unauthenticated connections within the limits above with one more from
  // address; false when the new one must be refused.
  bool makeRoomForHandshake(const std::string& address);
  bool makeRoom(std::size_t limit, const std::string* address);
  void closeSessionsOnQueue(const std::string& deviceID);
  void dropListener();
  void setState(RemoteServerState state);

  // SessionOwner, for the sessions (on the server queue; secretForDevice, allowsPairing and
  // report are safe from any thread).
  SecretLookup secretForDevice() const override;
  bool allowsPairing() const override;
  bool pairingCoolingDown(const ServerSession& session) override;
  void pairingRefused(const ServerSession& session) override;
  // Delivers one report on the main queue, if the server and its delegate still exist then.
  void report(Report call) override;
  void removeSession(const ServerSession& session) override;

  const std::string macID_;
  const std::string macName_;
  SerialQueue& mainQueue_;
  const std::shared_ptr<ListenerFactory> listenerFactory_;
  SerialQueue& queue_;
  ServiceAdvertiser& advertiser_;
  UserDefaults& defaults_;
  const Options options_;

  mutable std::mutex mutex_;  // guards the fields below it that other threads read
  std::weak_ptr<RemoteServerDelegate> delegate_;
  SecretLookup secretForDevice_;
  PairingPolicy allowsPairing_;
  RemoteServerState state_;

  // Server queue only.
  std::shared_ptr<Listener> listener_;
  std::uint64_t listenerGeneration_ = 0;  // tells reports of a dropped listener apart
  bool listenerReady_ = false;
  std::uint16_t lastPort_ = 0;     // of the last listener that became ready; 0 before any
  bool includePeerToPeer_ = true;  // as read from the defaults when the listener was made
  bool published_ = false;
  struct SessionEntry {
    std::shared_ptr<ServerSession> session;
    std::string remoteAddress;  // as the transport saw it
    std::uint64_t serial = 0;   // order of acceptance
  };
  std::unordered_map<const ServerSession*, SessionEntry> sessions_;
  std::uint64_t nextSessionSerial_ = 0;
  // When each address's last pairing question was refused or ran out of time; entries older
  // than pairingCooldown are dropped as new ones come, so it holds few.
  std::unordered_map<std::string, TimePoint> pairingRefusedAt_;
  // Anyone can cause these, as often as they like: summarised per address.
  AddressLogSummary refusedLog_{queue_, "server", "refused: too many waiting for pairing approval"};
  AddressLogSummary closedLog_{queue_, "server",
                               "closed for a newer one: too many unauthenticated connections"};
};

}  // namespace tapdeck
