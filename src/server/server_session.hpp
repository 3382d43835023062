#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/serial_queue.hpp"
#include "server/pairing_request.hpp"
#include "server/remote_peer.hpp"
#include "transport/framed_connection.hpp"
#include "transport/secure_channel.hpp"
#include "transport/server_handshake.hpp"

namespace tapdeck {

class RemoteServer;

// The life of one accepted connection: the handshake (with the user's approval when a new
// phone pairs), then control messages and screen packets over the secure channel. Runs on the
// server queue, which is also its connection's queue; the server's sessions table owns it and
// everything else (peer, callbacks, timers, queue hops) holds it weakly.
class ServerSession final : public PeerConnection,
                            public std::enable_shared_from_this<ServerSession> {
 public:
  // Longest time from acceptance to an authenticated channel, approval prompt included.
  static constexpr Duration handshakeTimeout = seconds(180.0);
  // Time for the last handshake reply to leave before the connection is closed.
  static constexpr Duration finishDelay = seconds(0.5);

  // The handshake takes the server's identity and secret lookup; the server itself is kept
  // weakly. remoteDescription: the other end's address, for logs.
  ServerSession(const std::shared_ptr<RemoteServer>& server,
                std::shared_ptr<FramedConnection> connection,
                std::function<std::string()> remoteDescription);
  ~ServerSession() override;
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // On the server queue, once the server has stored the session.
  void start();
  // From any thread: seals data and sends it as one frame on the server queue; dropped
  // without a channel, on a sealing failure or after the close.
  void send(Bytes data) override;
  // From any thread: ends the connection on the server queue.
  void close();

  // Server queue only: the authenticated phone, if any.
  const RemotePeerPtr& peer() const { return peer_; }

 private:
  friend class RemoteServer;  // closes sessions directly at teardown
  using Event = ServerHandshake::Event;

  void handleFrame(Bytes payload);
  void handleHandshakeFrame(const Bytes& payload);
  void handleChannelFrame(const Bytes& payload);
  void process(const std::vector<Event>& events);
  void respond(bool approved);
  void sendOnQueue(const Bytes& data);
  void closeNow();
  void handleClosed();
  void handleTimeout();

  std::weak_ptr<RemoteServer> server_;
  SerialQueue& queue_;
  std::shared_ptr<FramedConnection> connection_;
  ServerHandshake handshake_;
  std::function<std::string()> remoteDescription_;
  std::shared_ptr<SecureChannel> channel_;
  RemotePeerPtr peer_;
  PairingRequestPtr pendingRequest_;
  WorkHandle handshakeTimer_;
};

}  // namespace tapdeck
