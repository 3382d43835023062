#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "transport/client_handshake.hpp"
#include "transport/framed_connection.hpp"

namespace tapdeck::testing {

// The phone's side of one connection, driven by a real ClientHandshake: it answers the host
// on its own (confirming the code at once when autoConfirm is set) and records what arrives.
// Its actions run on the transport's queue (with a ManualQueue: from the test's thread);
// what it records may be read from any thread.
class Phone : public std::enable_shared_from_this<Phone> {
 public:
  struct Record {
    std::vector<Bytes> frames;                // every frame as it arrived
    std::vector<HandshakeMessage> handshake;  // decoded, before the channel
    std::vector<ServerMessage> messages;      // opened and decoded, after it
    std::optional<std::string> code;          // shown for comparison
    std::optional<ClientHandshake::Paired> paired;
    std::optional<RejectReason> rejected;
    bool established = false;
    bool closed = false;
    bool failed = false;  // the phone's handshake refused what the host sent
  };

  static std::shared_ptr<Phone> connect(std::shared_ptr<Transport> transport) {
    auto phone = std::shared_ptr<Phone>(new Phone(FramedConnection::create(std::move(transport))));
    std::weak_ptr<Phone> weak = phone;
    phone->connection_->onFrame = [weak](Bytes payload) {
      if (auto self = weak.lock()) self->handleFrame(std::move(payload));
    };
    phone->connection_->onClose = [weak](std::error_code) {
      if (auto self = weak.lock()) self->update([](Record& record) { record.closed = true; });
    };
    phone->connection_->start();
    return phone;
  }

  bool autoConfirm = true;

  // Sends the hello of a handshake in the given mode.
  void begin(std::string deviceID, ClientHandshake::Mode mode,
             std::string deviceName = "Test Phone") {
    handshake_ = std::make_unique<ClientHandshake>(std::move(deviceID), std::move(deviceName),
                                                   std::move(mode));
    sendHandshake(handshake_->start());
  }

  void sendHandshake(const HandshakeMessage& message) { sendFrame(message.encoded().value()); }
  void sendFrame(const Bytes& payload) { connection_->send(payload); }
  // Sealed with the phone's channel, as one frame.
  void sendPlaintext(const Bytes& plaintext) { sendFrame(channel_->seal(plaintext).value()); }
  void sendMessage(const ClientMessage& message) {
    auto text = encode(message).value();
    sendPlaintext(Bytes(text.begin(), text.end()));
  }
  // Confirms the shown code (when autoConfirm is off).
  void confirm() { carryOut(handshake_->confirm().value()); }
  void disconnect() { connection_->cancel(); }

  Record record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  // Waits (real time) until check holds; for tests on real threads.
  bool waitUntil(const std::function<bool(const Record&)>& check,
                 std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return check(record_); });
  }

 private:
  explicit Phone(std::shared_ptr<FramedConnection> connection)
      : connection_(std::move(connection)) {}

  void update(const std::function<void(Record&)>& change) {
    {
      std::lock_guard lock(mutex_);
      change(record_);
    }
    changed_.notify_all();
  }

  void handleFrame(Bytes payload) {
    update([&](Record& record) { record.frames.push_back(payload); });
    if (channel_) {
      auto plaintext = channel_->open(payload);
      if (!plaintext) return update([](Record& record) { record.failed = true; });
      auto message = decode<ServerMessage>(*plaintext);
      if (!message) return update([](Record& record) { record.failed = true; });
      return update([&](Record& record) { record.messages.push_back(*message); });
    }
    auto message = HandshakeMessage::decode(payload);
    if (!message) return update([](Record& record) { record.failed = true; });
    update([&](Record& record) { record.handshake.push_back(*message); });
    if (!handshake_) return;
    auto events = handshake_->receive(*message);
    if (!events) return update([](Record& record) { record.failed = true; });
    carryOut(*events);
  }

  void carryOut(const std::vector<ClientHandshake::Event>& events) {
    for (const auto& event : events) {
      if (const auto* send = std::get_if<ClientHandshake::Send>(&event)) {
        sendHandshake(send->message);
      } else if (const auto* show = std::get_if<ClientHandshake::ShowCode>(&event)) {
        update([&](Record& record) { record.code = show->code; });
        if (autoConfirm) confirm();
      } else if (const auto* established = std::get_if<ClientHandshake::Established>(&event)) {
        channel_ = established->channel;
        update([](Record& record) { record.established = true; });
      } else if (const auto* paired = std::get_if<ClientHandshake::Paired>(&event)) {
        update([&](Record& record) { record.paired = *paired; });
      } else if (const auto* rejected = std::get_if<ClientHandshake::Rejected>(&event)) {
        update([&](Record& record) { record.rejected = rejected->reason; });
      }
    }
  }

  std::shared_ptr<FramedConnection> connection_;
  std::unique_ptr<ClientHandshake> handshake_;
  std::shared_ptr<SecureChannel> channel_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Record record_;
};

}  // namespace tapdeck::testing
