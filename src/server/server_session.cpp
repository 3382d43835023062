#include "server/server_session.hpp"

#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/timing_probe.hpp"
#include "core/uuid.hpp"
#include "core/weak_call.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "server/remote_server_delegate.hpp"

namespace tapdeck {
namespace {

// Only addresses and error texts are logged here: never secrets, codes or message contents.
std::shared_ptr<spdlog::logger> sessionLog() { return logger("server"); }

}  // namespace

ServerSession::ServerSession(const std::shared_ptr<SessionOwner>& owner,
                             std::shared_ptr<FramedConnection> connection,
                             std::function<std::string()> remoteDescription)
    : owner_(owner),
      queue_(connection->queue()),
      connection_(std::move(connection)),
      handshake_(owner->macID(), owner->macName(), owner->secretForDevice()),
      remoteDescription_(std::move(remoteDescription)) {}

ServerSession::~ServerSession() {
  handshakeTimer_.cancel();
  resumeTimer_.cancel();
  // The connection's transport belongs to the server queue; the last reference to a session
  // may be dropped elsewhere (a peer sending from the main thread).
  if (!queue_.isCurrent()) queue_.post([connection = std::move(connection_)] {});
}

void ServerSession::start() {
  connection_->onReady = weakCall(weak_from_this(), &ServerSession::handleReady);
  connection_->onFrame = weakCall(weak_from_this(), &ServerSession::handleFrame);
  connection_->onClose = weakCall(weak_from_this(), &ServerSession::handleClosed);
  connection_->setMaxPayloadLength(maxHandshakeFrameLength);
  connection_->start();
  handshakeTimer_ =
      queue_.after(handshakeTimeout, weakCall(weak_from_this(), &ServerSession::handleTimeout));
}

void ServerSession::send(Bytes data) {
  queue_.post(weakCall(weak_from_this(), &ServerSession::sendOnQueue, std::move(data)));
}

void ServerSession::close() { queue_.post(weakCall(weak_from_this(), &ServerSession::closeNow)); }

void ServerSession::closeNow() { connection_->cancel(); }

bool ServerSession::usesPairingOf(const std::string& deviceID) const {
  if (peer_) return peer_->deviceID() == deviceID;
  return handshake_.resumingDeviceID() == deviceID;
}

void ServerSession::handleReady() {
  if (remoteDescription_) sessionLog()->debug("connection from {} opened", remoteDescription_());
}

void ServerSession::handleFrame(Bytes payload) {
  if (channel_) {
    handleChannelFrame(payload);
  } else {
    handleHandshakeFrame(payload);
  }
}

void ServerSession::handleHandshakeFrame(const Bytes& payload) {
  auto message = HandshakeMessage::decode(payload);
  if (!message) {
    sessionLog()->debug("undecodable handshake message: {}", message.error().message());
    return closeNow();
  }
  // With pairing turned off, or from an address whose last question the user refused, a new
  // phone is refused before the handshake sees it, with the same reply as a user who
  // declines; phones resuming a pairing are unaffected.
  if (const auto* hello = message->as<HandshakeMessage::ClientHello>();
      hello && hello->hello.mode == ClientHello::Mode::pair) {
    auto owner = owner_.lock();
    if (owner && (!owner->allowsPairing() || owner->pairingCoolingDown(*this))) {
      return carryOut(
          std::vector<Event>{ServerHandshake::Send{HandshakeMessage::reject(RejectReason::denied)},
                             ServerHandshake::Finish{}});
    }
  }
  auto events = handshake_.receive(*message);
  if (!events) {
    sessionLog()->debug("handshake failed: {}", events.error().message());
    return closeNow();
  }
  carryOut(*events);
  if (!resumeTimer_.isValid() && handshake_.resumingDeviceID()) {
    resumeTimer_ =
        queue_.after(resumeTimeout, weakCall(weak_from_this(), &ServerSession::handleTimeout));
  }
}

void ServerSession::handleChannelFrame(const Bytes& payload) {
  const auto readAt = timing::Clock::now();  // the frame has just been read whole
  auto plaintext = channel_->open(payload);
  if (!plaintext) {
    sessionLog()->debug("record refused: {}", plaintext.error().message());
    return closeNow();
  }
  auto message = decode<ClientMessage>(*plaintext);
  if (!message) {
    sessionLog()->debug("undecodable control message: {}", message.error().message());
    return closeNow();
  }
  // Answered here, at once, so that a busy main thread does not delay it.
  if (message->as<ClientMessage::Ping>()) {
    if (auto pong = encode(ServerMessage(ServerMessage::Pong{}))) {
      sendOnQueue(Bytes(pong->begin(), pong->end()));
    }
    return;
  }
  if (!peer_) return;
  report([message = std::move(*message), peer = peer_, readAt](RemoteServerDelegate& delegate,
                                                               RemoteServer& server) {
    const timing::RecordScope timed(readAt);
    delegate.serverDidReceive(server, message, peer);
  });
}

void ServerSession::carryOut(const std::vector<Event>& events) {
  for (const auto& event : events) {
    std::visit([this](const auto& each) { carryOut(each); }, event);
  }
}

void ServerSession::carryOut(const ServerHandshake::Send& event) {
  auto encoded = event.message.encoded();
  if (encoded && !connection_->closed()) connection_->send(*encoded);
}

void ServerSession::carryOut(const ServerHandshake::ApprovePairing& event) {
  // The answer may come from any thread; it is carried back to the server queue.
  auto respond = [weak = weak_from_this()](bool approved) {
    if (auto self = weak.lock())
      self->queue_.post(weakCall(weak, &ServerSession::answer, approved));
  };
  pendingRequest_ = std::make_shared<PairingRequest>(Uuid::random(), event.deviceName, event.code,
                                                     std::move(respond));
  report([request = pendingRequest_](RemoteServerDelegate& delegate, RemoteServer& server) {
    delegate.serverDidRequestPairing(server, request);
  });
}

void ServerSession::carryOut(const ServerHandshake::Paired& event) {
  report([event](RemoteServerDelegate& delegate, RemoteServer& server) {
    delegate.serverDidPair(server, event.deviceID, event.deviceName, event.secret);
  });
}

void ServerSession::carryOut(const ServerHandshake::Established& event) {
  handshakeTimer_.cancel();
  resumeTimer_.cancel();
  channel_ = event.channel;
  // From the next frame on: sealed control messages.
  connection_->setMaxPayloadLength(maxControlRecordLength);
  peer_ = std::make_shared<RemotePeer>(
      Uuid::random(), event.deviceID, event.deviceName,
      std::weak_ptr<PeerConnection>(std::static_pointer_cast<PeerConnection>(shared_from_this())));
  report([peer = peer_](RemoteServerDelegate& delegate, RemoteServer& server) {
    delegate.serverDidConnect(server, peer);
  });
}

void ServerSession::carryOut(const ServerHandshake::Finish&) {
  queue_.after(finishDelay, weakCall(weak_from_this(), &ServerSession::close));
}

void ServerSession::answer(bool approved) {
  // Once the connection has closed the question is withdrawn and the answer is not wanted.
  if (!pendingRequest_) return;
  const auto request = std::exchange(pendingRequest_, nullptr);
  if (!approved && !request->wasRefusedUnasked()) {
    if (auto owner = owner_.lock()) owner->pairingRefused(*this);
  }
  carryOut(handshake_.approve(approved));
}

void ServerSession::report(SessionOwner::Report call) {
  if (auto owner = owner_.lock()) owner->report(std::move(call));
}

void ServerSession::sendOnQueue(const Bytes& data) {
  if (!channel_) return;
  const timing::SendScope timed(data.data());
  auto record = channel_->seal(data);
  if (!record) return;
  connection_->send(*record);
}

void ServerSession::handleTimeout() {
  if (channel_) return;
  sessionLog()->debug("handshake not completed in time");
  // Unanswered for the whole handshake time counts as refused: a phone cannot hold the one
  // question open by asking again at once.
  if (pendingRequest_) {
    if (auto owner = owner_.lock()) owner->pairingRefused(*this);
  }
  close();
}

void ServerSession::handleClosed(std::error_code error) {
  const std::string remote = remoteDescription_ ? remoteDescription_() : "";
  // A connection that never authenticated was opened at debug level too: at info, a scan or
  // a flood of connections would be a log line (and a write) each.
  const auto level = channel_ ? spdlog::level::info : spdlog::level::debug;
  if (error) {
    sessionLog()->log(level, "connection from {} closed: {}", remote, error.message());
  } else {
    sessionLog()->log(level, "connection from {} closed", remote);
  }
  handshakeTimer_.cancel();
  resumeTimer_.cancel();
  if (auto request = std::exchange(pendingRequest_, nullptr)) {
    request->withdraw();
    report([request](RemoteServerDelegate& delegate, RemoteServer& server) {
      delegate.serverDidWithdrawPairing(server, request);
    });
  }
  if (peer_) {
    report([peer = peer_](RemoteServerDelegate& delegate, RemoteServer& server) {
      delegate.serverDidDisconnect(server, peer);
    });
  }
  if (auto owner = owner_.lock()) owner->removeSession(*this);
}

}  // namespace tapdeck
