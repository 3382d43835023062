/*
 * Runs one client connection as a small state machine on the queue, which is why its state needs
 * no lock. begin() creates the handshake and the framed connection. Until channel_ is set, frames
 * go to the handshake, and carryOut() turns its events into messages and reports; after that, each
 * frame is opened as a sealed record and reported by its kind. Errors found here go through fail()
 * and the owner's close() through closeNow(). Both lead to handleClosed(), the one place that sets
 * closed_ and queues the final Closed.
 */
#include "client/client_connection.hpp"

#include <cassert>
#include <utility>

#include "client/client_error.hpp"
#include "core/asio_queue.hpp"
#include "transport/asio_tcp_transport.hpp"
#include "transport/framed_connection.hpp"

namespace tapdeck {

std::shared_ptr<ClientConnection> ClientConnection::create(SerialQueue& queue,
                                                           std::shared_ptr<Transport> transport,
                                                           Options options, EventHandler onEvent) {
  return std::make_shared<ClientConnection>(queue, std::move(transport), std::move(options),
                                            std::move(onEvent));
}

ClientConnection::ClientConnection(SerialQueue& queue, std::shared_ptr<Transport> transport,
                                   Options options, EventHandler onEvent)
    : queue_(queue),
      transport_(std::move(transport)),
      options_(std::move(options)),
      onEvent_(std::move(onEvent)) {
  assert(transport_ && &transport_->queue() == &queue_ && "the transport runs on the queue");
}

ClientConnection::~ClientConnection() = default;

void ClientConnection::start() {
  // The posted work holds the connection weakly, so one released before its turn never begins.
  // This is also why starting cannot move into the constructor, where weak_from_this() is still
  // empty.
  queue_.post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->begin();
  });
}

void ClientConnection::confirm() {
  // Posted even when called on the queue, unlike sends: the handshake's answer may contain events
  // to report, and those must not reach the handler inside this call.
  queue_.post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->closed_ || !self->handshake_) return;
    // Before a code was shown, or a second time, there is nothing to confirm.
    if (auto events = self->handshake_->confirm()) self->carryOut(*events);
  });
}

void ClientConnection::send(const ClientMessage& message) {
  auto text = encode(message);
  // A message that cannot be encoded is dropped and the connection stays open, whereas a failure
  // to seal ends it.
  if (!text) return;
  sendPlaintext(Bytes(text->begin(), text->end()));
}

void ClientConnection::sendPlaintext(Bytes plaintext) {
  onQueue(
      [plaintext = std::move(plaintext)](ClientConnection& self) { self.sendSealed(plaintext); });
}

void ClientConnection::sendFrame(Bytes payload) {
  onQueue([payload = std::move(payload)](ClientConnection& self) {
    if (!self.closed_ && self.connection_) self.connection_->send(payload);
  });
}

void ClientConnection::close() {
  onQueue([](ClientConnection& self) { self.closeNow(); });
}

void ClientConnection::onQueue(std::function<void(ClientConnection& self)> work) {
  // A call made on the queue runs ahead of work that other threads have posted but that has not
  // had its turn.
  if (queue_.isCurrent()) return work(*this);
  queue_.post([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void ClientConnection::closeNow() {
  if (closed_) return;
  closing_ = true;
  if (connection_) {
    connection_->cancel();
  } else {
    // Before begin() there is no framed connection to report an end, so it is reported from here,
    // with no error. If start() was already posted, begin() then finds closed_ set and does
    // nothing.
    handleClosed({});
  }
}

void ClientConnection::begin() {
  // A second start() must stop here, because transport_ has been moved away by the first.
  if (connection_ || closed_) return;
  handshake_ =
      std::make_unique<ClientHandshake>(options_.deviceID, options_.deviceName, options_.mode);
  connection_ = FramedConnection::create(std::move(transport_));
  // connection_ owns these callbacks; a strong pointer in them would form a cycle and keep both
  // objects alive.
  std::weak_ptr<ClientConnection> weak = weak_from_this();
  connection_->onReady = [weak] {
    if (auto self = weak.lock()) self->handleReady();
  };
  connection_->onFrame = [weak](Bytes payload) {
    if (auto self = weak.lock()) self->handleFrame(std::move(payload));
  };
  connection_->onClose = [weak](std::error_code error) {
    if (auto self = weak.lock()) self->handleClosed(error);
  };
  // Started last, so that the callbacks are in place before the first event.
  connection_->start();
}

void ClientConnection::handleReady() {
  // Ready again after the network came back: the handshake goes on where it was.
  if (reachedHost_) return;
  reachedHost_ = true;
  sendHandshake(handshake_->start());
}

void ClientConnection::handleFrame(Bytes payload) {
  if (options_.onFrameReceived) options_.onFrameReceived(payload);
  if (closed_) return;  // the hook may have closed the connection
  // channel_ is set while the handshake's last frame is handled, so the very next frame is already
  // read as a record.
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
  // A record that opens but cannot be read ends the connection rather than being skipped. An
  // unknown kind leaves the switch and fails as malformedMessage.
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
    // Checked before each event, since the handler may call close() from a report and a send may
    // fail. The remaining events are then dropped.
    if (closed_) return;
    if (const auto* send = std::get_if<ClientHandshake::Send>(&event)) {
      sendHandshake(send->message);
    } else if (const auto* show = std::get_if<ClientHandshake::ShowCode>(&event)) {
      report(CodeShown{show->code});
    } else if (const auto* established = std::get_if<ClientHandshake::Established>(&event)) {
      // Set before the report, so that the handler can send from within Established; sendSealed()
      // drops whatever comes while there is no channel.
      channel_ = established->channel;
      report(Established{established->macID, established->macName});
    } else if (const auto* paired = std::get_if<ClientHandshake::Paired>(&event)) {
      report(*paired);
    } else if (const auto* rejected = std::get_if<ClientHandshake::Rejected>(&event)) {
      report(*rejected);
    }
  }
}

// The message is taken by value so that the hook can change this copy. The hook may also close the
// connection, hence the check after it.
void ClientConnection::sendHandshake(HandshakeMessage message) {
  if (options_.beforeHandshakeSend && !options_.beforeHandshakeSend(message)) return;
  if (closed_) return;
  auto payload = message.encoded();
  if (!payload) return fail(payload.error());
  connection_->send(*payload);
}

void ClientConnection::sendSealed(const Bytes& plaintext) {
  if (closed_ || !channel_) return;
  auto record = channel_->seal(plaintext);
  if (!record) return fail(record.error());
  connection_->send(*record);
}

void ClientConnection::fail(std::error_code error) {
  if (closed_) return;
  // Kept because cancel() ends the stream without knowing the cause; handleClosed() puts this
  // error before the stream's own. The callers get here only after begin(), so connection_ is set.
  failure_ = error;
  closing_ = true;
  connection_->cancel();
}

void ClientConnection::handleClosed(std::error_code error) {
  if (closed_) return;
  closed_ = true;
  Closed closed{error, reachedHost_, error};
  // A reset is how a host that closes with our data still unread ends the connection.
  const bool reset = error == std::errc::connection_reset || error == std::errc::broken_pipe;
  // An error found on this side comes first. Otherwise an end this side did not ask for counts as
  // the host's if it was orderly, or a reset after the host was reached: a reset then gives
  // closedByHost, with the reset kept in transportError. A refused connect, with reachedHost_
  // false, keeps its own error.
  if (failure_) {
    closed.error = failure_;
  } else if (!closing_ && (!error || (reset && reachedHost_))) {
    closed.error = ClientError::closedByHost;
  }
  // Later, as every report: close() and a failed send may have led here.
  queue_.post([weak = weak_from_this(), closed] {
    auto self = weak.lock();
    if (!self) return;
    self->report(closed);
    // Nothing is reported after Closed; the handler may hold what owns this connection.
    self->onEvent_ = nullptr;
  });
}

void ClientConnection::report(Event event) {
  if (onEvent_) onEvent_(std::move(event));
}

std::shared_ptr<ClientConnection> makeTcpClientConnection(AsioQueue& queue, TcpEndpoint endpoint,
                                                          ClientConnection::Options options,
                                                          ClientConnection::EventHandler onEvent) {
  // The transport is made on the same queue that the connection gets, as the constructor requires.
  // Nothing is started here; the caller keeps the result and calls start().
  return ClientConnection::create(
      queue, AsioTcpTransport::connect(queue, std::move(endpoint.address), endpoint.port),
      std::move(options), std::move(onEvent));
}

}  // namespace tapdeck
