/*
 * Plays the phone's half of a connection so that a test can watch what the host does. Actions are
 * posted to the queue and do their work when the clock is driven, so results appear in the public
 * fields only after the queue has run. Incoming frames drive the handshake, whose events send
 * replies and fill those fields, until one of them delivers the channel; from then on frames are
 * opened with it. Call connect() first: the other actions work on the connection it makes.
 */
#pragma once

// A phone on an in-memory connection to the real server: it runs the client side of the
// handshake and, once the channel is up, opens and decodes what the host sends.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "server/memory_listener.hpp"
#include "transport/client_handshake.hpp"
#include "transport/framed_connection.hpp"

namespace tapdeck::testing {

class TestPhone {
 public:
  TestPhone(SerialQueue& queue, std::string deviceID, std::string deviceName,
            ClientHandshake::Mode mode)
      : queue_(queue), handshake_(std::move(deviceID), std::move(deviceName), std::move(mode)) {}

  // Connects and sends the hello; the test then drives the clock.
  bool connect(MemoryListener& listener) {
    auto transport = listener.connect(queue_);
    if (!transport) return false;
    framed_ = FramedConnection::create(transport);
    // Both callbacks, like the posted tasks, hold a plain pointer to this phone, so it must
    // neither move nor go away while they can still run. They are set before start(), so that no
    // early frame or close is missed.
    framed_->onFrame = [this](Bytes payload) { handleFrame(payload); };
    framed_->onClose = [this](std::error_code) { closed = true; };
    queue_.post([this] {
      framed_->start();
      sendHandshake(handshake_.start());
    });
    return true;
  }

  // After the code was shown: the user says it matches.
  void confirmCode() {
    queue_.post([this] {
      auto events = handshake_.confirm();
      if (events) process(*events);
    });
  }

  void send(const ClientMessage& message) {
    queue_.post([this, message] {
      auto text = encode(message);
      // Checked when the task runs, not when send() is called: a message queued before the
      // handshake ends still goes out if the channel is up by then, and is dropped silently if
      // not.
      if (!channel_ || !text) return;
      auto record = channel_->seal(
          ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
      if (record) framed_->send(*record);
    });
  }

  void close() {
    queue_.post([this] {
      if (framed_) framed_->cancel();
    });
  }

  bool established() const { return channel_ != nullptr; }
  std::vector<std::string> receivedCases() const {
    std::vector<std::string> names;
    for (const auto& m : received) names.emplace_back(m.caseName());
    return names;
  }

  std::optional<std::string> code;
  std::optional<Key256> pairedSecret;
  std::optional<std::string> pairedMacID;
  std::optional<RejectReason> rejected;
  std::vector<ServerMessage> received;
  bool closed = false;

 private:
  void sendHandshake(const HandshakeMessage& message) {
    auto text = encode(message);
    if (text) {
      framed_->send(ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    }
  }

  void handleFrame(const Bytes& payload) {
    if (channel_) {
      auto plain = channel_->open(payload);
      // A record that cannot be opened, or a message that cannot be decoded, leaves no trace but
      // its absence from received.
      if (!plain) return;
      if (auto message = decode<ServerMessage>(ByteView(*plain))) received.push_back(*message);
      return;
    }
    auto message = decode<HandshakeMessage>(ByteView(payload));
    if (!message) return;
    auto events = handshake_.receive(*message);
    if (events) process(*events);
  }

  void process(const std::vector<ClientHandshake::Event>& events) {
    for (const auto& event : events) {
      std::visit(
          [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ClientHandshake::Send>) {
              // Handshake messages go out unsealed, even one that follows Established in the same
              // batch, because sendHandshake does not look at channel_.
              sendHandshake(e.message);
            } else if constexpr (std::is_same_v<E, ClientHandshake::ShowCode>) {
              code = e.code;
            } else if constexpr (std::is_same_v<E, ClientHandshake::Established>) {
              channel_ = e.channel;
            } else if constexpr (std::is_same_v<E, ClientHandshake::Paired>) {
              pairedSecret = e.secret;
              pairedMacID = e.macID;
            } else if constexpr (std::is_same_v<E, ClientHandshake::Rejected>) {
              rejected = e.reason;
            }
          },
          event);
    }
  }

  SerialQueue& queue_;
  ClientHandshake handshake_;
  std::shared_ptr<FramedConnection> framed_;
  std::shared_ptr<SecureChannel> channel_;
};

}  // namespace tapdeck::testing
