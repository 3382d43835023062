#include "client/client_connection.hpp"

#include <utility>

#include "client/client_error.hpp"
#include "core/asio_queue.hpp"
#include "transport/asio_tcp_transport.hpp"
#include "transport/framed_connection.hpp"

namespace tapdeck {

std::shared_ptr<ClientConnection> ClientConnection::create(AsioQueue& queue, Options options,
                                                           EventHandler onEvent) {
  return std::make_shared<ClientConnection>(queue, std::move(options), std::move(onEvent));
}

ClientConnection::ClientConnection(AsioQueue& queue, Options options, EventHandler onEvent)
    : queue_(queue), options_(std::move(options)), onEvent_(std::move(onEvent)) {}

ClientConnection::~ClientConnection() = default;

void ClientConnection::start() {
  queue_.post([self = shared_from_this()] { self->begin(); });
}

void ClientConnection::confirm() {
  queue_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->closed_ || !self->handshake_) return;
    // Before a code was shown, or a second time, there is nothing to confirm.
    if (auto events = self->handshake_->confirm()) self->carryOut(*events);
  });
}

void ClientConnection::send(const ClientMessage& message) {
  auto text = encode(message);
  if (!text) return;
  sendPlaintext(Bytes(text->begin(), text->end()));
}

void ClientConnection::sendPlaintext(Bytes plaintext) {
  if (queue_.isCurrent()) return sendSealed(plaintext);
  queue_.post([weak = weak_from_this(), plaintext = std::move(plaintext)] {
    if (auto self = weak.lock()) self->sendSealed(plaintext);
  });
}

void ClientConnection::close() {
  if (queue_.isCurrent()) return closeNow();
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->closeNow();
  });
}

void ClientConnection::closeNow() {
  if (closed_) return;
  closing_ = true;
  if (connection_) {
    connection_->cancel();
  } else {
    handleClosed({});
  }
}

void ClientConnection::begin() {
  if (connection_ || closed_) return;
  handshake_ =
      std::make_unique<ClientHandshake>(options_.deviceID, options_.deviceName, options_.mode);
  connection_ =
      FramedConnection::create(AsioTcpTransport::connect(queue_, options_.address, options_.port));
  std::weak_ptr<ClientConnection> weak = weak_from_this();
  connection_->onReady = [weak] {
    auto self = weak.lock();
    if (!self || self->reachedHost_) return;
    self->reachedHost_ = true;
    auto hello = self->handshake_->start().encoded();
    if (!hello) return self->fail(hello.error());
    self->connection_->send(*hello);
  };
  connection_->onFrame = [weak](Bytes payload) {
    if (auto self = weak.lock()) self->handleFrame(std::move(payload));
  };
  connection_->onClose = [weak](std::error_code error) {
    if (auto self = weak.lock()) self->handleClosed(error);
  };
  connection_->start();
}

void ClientConnection::handleFrame(Bytes payload) {
  if (channel_) {
    handleRecord(payload);
  } else {
    handleHandshakeFrame(payload);
  }
}

void ClientConnection::handleHandshakeFrame(const Bytes& payload) {
  auto message = HandshakeMessage::decode(payload);
  if (!message) return fail(message.error());
  auto events = handshake_->receive(*message);
  if (!events) return fail(events.error());
  carryOut(*events);
}

void ClientConnection::handleRecord(const Bytes& record) {
  auto plaintext = channel_->open(record);
  if (!plaintext) return fail(plaintext.error());
  switch (recordKind(*plaintext)) {
    case RecordKind::json: {
      auto message = decode<ServerMessage>(*plaintext);
      if (!message) return fail(message.error());
      return report(Received{std::move(*message)});
    }
    case RecordKind::screenPacket: {
      auto packet = ScreenPacket::parse(*plaintext);
      if (!packet) return fail(packet.error());
      return report(ScreenReceived{std::move(*packet)});
    }
    case RecordKind::unknown:
      break;
  }
  fail(ClientError::malformedMessage);
}

void ClientConnection::carryOut(const std::vector<ClientHandshake::Event>& events) {
  for (const auto& event : events) {
    if (closed_) return;
    if (const auto* send = std::get_if<ClientHandshake::Send>(&event)) {
      auto payload = send->message.encoded();
      if (!payload) return fail(payload.error());
      connection_->send(*payload);
    } else if (const auto* show = std::get_if<ClientHandshake::ShowCode>(&event)) {
      report(CodeShown{show->code});
    } else if (const auto* established = std::get_if<ClientHandshake::Established>(&event)) {
      channel_ = established->channel;
      report(Established{established->macID, established->macName});
    } else if (const auto* paired = std::get_if<ClientHandshake::Paired>(&event)) {
      report(*paired);
    } else if (const auto* rejected = std::get_if<ClientHandshake::Rejected>(&event)) {
      report(*rejected);
    }
  }
}

void ClientConnection::sendSealed(const Bytes& plaintext) {
  if (closed_ || !channel_) return;
  auto record = channel_->seal(plaintext);
  if (!record) return fail(record.error());
  connection_->send(*record);
}

void ClientConnection::fail(std::error_code error) {
  if (closed_) return;
  failure_ = error;
  closing_ = true;
  connection_->cancel();
}

void ClientConnection::handleClosed(std::error_code error) {
  if (closed_) return;
  closed_ = true;
  // A reset is how a host that closes with our data still unread ends the connection.
  const bool reset = error == std::errc::connection_reset || error == std::errc::broken_pipe;
  if (failure_) {
    error = failure_;
  } else if (!closing_ && (!error || (reset && reachedHost_))) {
    error = ClientError::closedByHost;
  }
  report(Closed{error, reachedHost_});
  // Nothing is reported after Closed; the handler may hold what owns this connection.
  onEvent_ = nullptr;
}

void ClientConnection::report(Event event) {
  if (onEvent_) onEvent_(std::move(event));
}

}  // namespace tapdeck
