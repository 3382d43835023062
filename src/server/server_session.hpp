#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/serial_queue.hpp"
#include "server/pairing_request.hpp"
#include "server/remote_peer.hpp"
#include "server/session_owner.hpp"
#include "transport/framed_connection.hpp"
#include "transport/secure_channel.hpp"
#include "transport/server_handshake.hpp"

namespace tapdeck {

// The life of one accepted connection: the handshake (with the user's approval when a new
// phone pairs, see pairing_request.hpp), then control messages and screen packets over the
// secure channel. Runs on the server queue, which is also its connection's queue; its owner's
// sessions table owns it and everything else (peer, callbacks, timers, queue hops, the
// pairing request) holds it weakly. It holds its owner weakly too: a session whose server is
// gone keeps working but reports nothing.
class ServerSession final : public PeerConnection,
                            public std::enable_shared_from_this<ServerSession> {
 public:
  // Longest time from acceptance to an authenticated channel, approval prompt included.
  static constexpr Duration handshakeTimeout = seconds(180.0);
  // Longest time from a resume's hello to the phone's proof. A resume needs one round trip
  // and no user, so a phone that holds its proof back is not waiting for anyone; it is cut
  // off long before the pairing's 180 s (which still bound it too).
  static constexpr Duration resumeTimeout = seconds(10.0);
  // Time for the last handshake reply to leave before the connection is closed.
  static constexpr Duration finishDelay = seconds(0.5);

  // Largest handshake frame read before the channel exists; a larger one closes the
  // connection before its body is read, so an unauthenticated peer cannot make the host
  // buffer or parse much. The largest real message is the phone's hello: about 300 bytes of
  // member names, a UUID device id, Base64 key and nonce, and a device name of at most
  // ServerHandshake::maxDeviceNameLength (256) bytes, 1.5 KiB even if every byte of it
  // were written as a six-byte escape; under 2 KiB in all. 16 KiB leaves room for longer
  // nonces and identifiers.
  static constexpr std::uint32_t maxHandshakeFrameLength = 16 * 1024;
  // Largest control message read after the handshake (the plaintext of one record). The
  // largest real one is `text` with what the user typed or pasted; 256 KiB holds over
  // 40,000 characters even if each were a six-byte escape, while every other message is under
  // 1 KiB. A larger record closes the connection, as an undecodable one does.
  static constexpr std::uint32_t maxControlMessageLength = 256 * 1024;
  static constexpr std::uint32_t maxControlRecordLength =
      maxControlMessageLength + SecureChannel::tagSize;

  // The handshake takes the owner's identity and secret lookup now; the owner itself is kept
  // weakly. remoteDescription: the other end's address, for logs.
  ServerSession(const std::shared_ptr<SessionOwner>& owner,
                std::shared_ptr<FramedConnection> connection,
                std::function<std::string()> remoteDescription);
  ~ServerSession() override;
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // From any thread: seals data and sends it as one frame on the server queue; dropped
  // without a channel, on a sealing failure or after the close.
  void send(Bytes data) override;
  // From any thread: ends the connection on the server queue.
  void close();

  // Server queue only.
  // Once the owner has stored the session.
  void start();
  // Ends the connection now; the close handling (reports, removal) runs before it returns.
  void closeNow();
  // The authenticated phone, if any.
  const RemotePeerPtr& peer() const { return peer_; }
  // Whether the user is being asked to approve this connection's pairing.
  bool awaitingApproval() const { return pendingRequest_ != nullptr; }
  // Whether this connection stands on deviceID's stored pairing: authenticated as that phone,
  // or in a handshake resuming it.
  bool usesPairingOf(const std::string& deviceID) const;

 private:
  using Event = ServerHandshake::Event;

  void handleReady();
  void handleFrame(Bytes payload);
  void handleHandshakeFrame(const Bytes& payload);
  void handleChannelFrame(const Bytes& payload);
  void handleTimeout();
  void handleClosed(std::error_code error);
  void answer(bool approved);
  void sendOnQueue(const Bytes& data);

  // The handshake's events, in order, one overload each.
  void carryOut(const std::vector<Event>& events);
  void carryOut(const ServerHandshake::Send& event);
  void carryOut(const ServerHandshake::ApprovePairing& event);
  void carryOut(const ServerHandshake::Paired& event);
  void carryOut(const ServerHandshake::Established& event);
  void carryOut(const ServerHandshake::Finish& event);
  // Hands the report to the owner, if it still exists.
  void report(SessionOwner::Report call);

  std::weak_ptr<SessionOwner> owner_;
  SerialQueue& queue_;
  std::shared_ptr<FramedConnection> connection_;
  ServerHandshake handshake_;
  std::function<std::string()> remoteDescription_;
  std::shared_ptr<SecureChannel> channel_;
  RemotePeerPtr peer_;
  PairingRequestPtr pendingRequest_;  // the question with the user, until answered or closed
  WorkHandle handshakeTimer_;
  WorkHandle resumeTimer_;  // from a resume's hello on
};

}  // namespace tapdeck
