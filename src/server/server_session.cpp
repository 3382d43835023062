#include "server/server_session.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "server/remote_server.hpp"

namespace tapdeck {
namespace {

// Only addresses and error texts are logged here: never secrets, codes or message contents.
std::shared_ptr<spdlog::logger> log() { return logger("server"); }

}  // namespace

ServerSession::ServerSession(const std::shared_ptr<RemoteServer>& server,
                             std::shared_ptr<FramedConnection> connection,
                             std::function<std::string()> remoteDescription)
    : server_(server),
      queue_(connection->queue()),
      connection_(std::move(connection)),
      handshake_(server->macID(), server->macName(), server->secretForDevice()),
      remoteDescription_(std::move(remoteDescription)) {}

ServerSession::~ServerSession() {
  handshakeTimer_.cancel();
  // A prompt still up must not reach a session that no longer exists.
  if (pendingRequest_) pendingRequest_->clearRespond();
  // The connection's transport belongs to the server queue; the last reference to a session
  // may be dropped elsewhere (a peer sending from the main thread).
  if (!queue_.isCurrent()) queue_.post([connection = std::move(connection_)] {});
}

void ServerSession::start() {
  auto weak = weak_from_this();
  connection_->onReady = [weak] {
    auto self = weak.lock();
    if (self && self->remoteDescription_) {
      log()->debug("connection from {} opened", self->remoteDescription_());
    }
  };
  connection_->onFrame = [weak](Bytes payload) {
    if (auto self = weak.lock()) self->handleFrame(std::move(payload));
  };
  connection_->onClose = [weak](std::error_code error) {
    auto self = weak.lock();
    if (!self) return;
    const std::string remote = self->remoteDescription_ ? self->remoteDescription_() : "";
    if (error) {
      log()->info("connection from {} closed: {}", remote, error.message());
    } else {
      log()->info("connection from {} closed", remote);
    }
    self->handleClosed();
  };
  connection_->start();
  handshakeTimer_ = queue_.after(handshakeTimeout, [weak] {
    if (auto self = weak.lock()) self->handleTimeout();
  });
}

void ServerSession::send(Bytes data) {
  queue_.post([weak = weak_from_this(), data = std::move(data)] {
    if (auto self = weak.lock()) self->sendOnQueue(data);
  });
}

void ServerSession::close() {
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->closeNow();
  });
}

void ServerSession::closeNow() { connection_->cancel(); }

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
    log()->debug("undecodable handshake message: {}", message.error().message());
    return closeNow();
  }
  // With pairing turned off a new phone is refused before the handshake sees it, with the
  // same reply as a user who declines; phones resuming a pairing are unaffected.
  if (const auto* hello = message->as<HandshakeMessage::ClientHello>();
      hello && hello->hello.mode == ClientHello::Mode::pair) {
    auto server = server_.lock();
    if (server && !server->allowsPairing()) {
      return process({ServerHandshake::Send{HandshakeMessage::reject(RejectReason::denied)},
                      ServerHandshake::Finish{}});
    }
  }
  auto events = handshake_.receive(*message);
  if (!events) {
    log()->debug("handshake failed: {}", events.error().message());
    return closeNow();
  }
  process(*events);
}

void ServerSession::handleChannelFrame(const Bytes& payload) {
  auto plaintext = channel_->open(payload);
  if (!plaintext) {
    log()->debug("record refused: {}", plaintext.error().message());
    return closeNow();
  }
  auto message = decode<ClientMessage>(*plaintext);
  if (!message) {
    log()->debug("undecodable control message: {}", message.error().message());
    return closeNow();
  }
  // Answered here, at once, so that a busy main thread does not delay it.
  if (message->as<ClientMessage::Ping>()) {
    if (auto pong = encode(ServerMessage(ServerMessage::Pong{}))) {
      sendOnQueue(Bytes(pong->begin(), pong->end()));
    }
    return;
  }
  auto server = server_.lock();
  if (!server || !peer_) return;
  server->report([message = std::move(*message), peer = peer_](RemoteServerDelegate& delegate,
                                                               RemoteServer& owner) {
    delegate.serverDidReceive(owner, message, peer);
  });
}

void ServerSession::process(const std::vector<Event>& events) {
  for (const auto& event : events) {
    std::visit(
        [this](const auto& payload) {
          using Case = std::decay_t<decltype(payload)>;
          auto server = server_.lock();
          if constexpr (std::is_same_v<Case, ServerHandshake::Send>) {
            auto encoded = payload.message.encoded();
            if (encoded && !connection_->closed()) connection_->send(*encoded);
          } else if constexpr (std::is_same_v<Case, ServerHandshake::ApprovePairing>) {
            // The answer may come from any thread; it is carried back to the server queue.
            auto respond = [weak = weak_from_this(), queue = &queue_](bool approved) {
              queue->post([weak, approved] {
                if (auto self = weak.lock()) self->respond(approved);
              });
            };
            pendingRequest_ = std::make_shared<PairingRequest>(Uuid::random(), payload.deviceName,
                                                               payload.code, std::move(respond));
            if (server) {
              server->report(
                  [request = pendingRequest_](RemoteServerDelegate& delegate, RemoteServer& owner) {
                    delegate.serverDidRequestPairing(owner, request);
                  });
            }
          } else if constexpr (std::is_same_v<Case, ServerHandshake::Paired>) {
            pendingRequest_.reset();
            if (server) {
              server->report([payload](RemoteServerDelegate& delegate, RemoteServer& owner) {
                delegate.serverDidPair(owner, payload.deviceID, payload.deviceName, payload.secret);
              });
            }
          } else if constexpr (std::is_same_v<Case, ServerHandshake::Established>) {
            handshakeTimer_.cancel();
            channel_ = payload.channel;
            peer_ = std::make_shared<RemotePeer>(
                Uuid::random(), payload.deviceID, payload.deviceName,
                std::weak_ptr<PeerConnection>(
                    std::static_pointer_cast<PeerConnection>(shared_from_this())));
            if (server) {
              server->report([peer = peer_](RemoteServerDelegate& delegate, RemoteServer& owner) {
                delegate.serverDidConnect(owner, peer);
              });
            }
          } else {
            static_assert(std::is_same_v<Case, ServerHandshake::Finish>);
            queue_.after(finishDelay, [weak = weak_from_this()] {
              if (auto self = weak.lock()) self->close();
            });
          }
        },
        event);
  }
}

void ServerSession::respond(bool approved) { process(handshake_.approve(approved)); }

void ServerSession::sendOnQueue(const Bytes& data) {
  if (!channel_) return;
  auto record = channel_->seal(data);
  if (!record) return;
  connection_->send(*record);
}

void ServerSession::handleTimeout() {
  if (channel_) return;
  log()->debug("handshake not completed in time");
  close();
}

void ServerSession::handleClosed() {
  handshakeTimer_.cancel();
  auto server = server_.lock();
  if (auto request = std::exchange(pendingRequest_, nullptr)) {
    request->clearRespond();  // a late answer from the prompt now reaches nothing
    if (server) {
      server->report([request](RemoteServerDelegate& delegate, RemoteServer& owner) {
        delegate.serverDidWithdrawPairing(owner, request);
      });
    }
  }
  if (peer_ && server) {
    server->report([peer = peer_](RemoteServerDelegate& delegate, RemoteServer& owner) {
      delegate.serverDidDisconnect(owner, peer);
    });
  }
  if (server) server->removeSession(this);
}

}  // namespace tapdeck
