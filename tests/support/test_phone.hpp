#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_connection.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "transport/handshake_message.hpp"
#include "transport/transport.hpp"

namespace tapdeck::testing {

struct TestPhoneBehaviour {
  // Confirms a shown code at once, as a user who compared the codes.
  bool autoConfirm = true;
  // Called on the phone's queue after each change of the record.
  std::function<void()> onChange = {};
};

// A phone for tests of the host: the real ClientConnection over any transport (an in-memory
// pair, loopback TCP), noting what it reports. The connection runs on the transport's queue
// (with a ManualQueue: when the test drives the clock); its methods and record() may be called
// from any thread. Release it on that queue, as the connection it owns.
class TestPhone {
 public:
  struct Record {
    std::vector<Bytes> frames;                // every frame from the host, as it arrived
    std::vector<HandshakeMessage> handshake;  // those before the channel, decoded
    std::vector<ServerMessage> messages;      // opened and decoded, after it
    std::optional<std::string> code;          // shown for comparison
    std::optional<ClientConnection::Paired> paired;
    std::optional<RejectReason> rejected;
    bool established = false;  // as the phone sees it: the host may still refuse its proof
    std::optional<ClientConnection::Closed> closed;
  };

  using Behaviour = TestPhoneBehaviour;

  // A started phone on transport (not started yet); null without a transport. A test makes
  // it misbehave through options.beforeHandshakeSend and the send methods below.
  static std::shared_ptr<TestPhone> connect(std::shared_ptr<Transport> transport,
                                            ClientConnection::Options options,
                                            Behaviour behaviour = {}) {
    if (!transport) return nullptr;
    auto phone = std::shared_ptr<TestPhone>(new TestPhone(std::move(behaviour)));
    std::weak_ptr<TestPhone> weak = phone;
    options.onFrameReceived = [weak](const Bytes& frame) {
      if (auto self = weak.lock()) self->noteFrame(frame);
    };
    SerialQueue& queue = transport->queue();
    phone->connection_ = ClientConnection::create(queue, std::move(transport), std::move(options),
                                                  [weak](ClientConnection::Event event) {
                                                    if (auto self = weak.lock())
                                                      self->handle(std::move(event));
                                                  });
    phone->connection_->start();
    return phone;
  }

  void confirm() { connection_->confirm(); }
  void send(const ClientMessage& message) { connection_->send(message); }
  void sendPlaintext(Bytes plaintext) { connection_->sendPlaintext(std::move(plaintext)); }
  void sendFrame(Bytes payload) { connection_->sendFrame(std::move(payload)); }
  void sendHandshake(const HandshakeMessage& message) { sendFrame(message.encoded().value()); }
  void close() { connection_->close(); }

  Record record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  // The case names of the messages received, in order.
  std::vector<std::string> receivedCases() const {
    std::vector<std::string> names;
    for (const auto& message : record().messages) names.emplace_back(message.caseName());
    return names;
  }
  // Waits (real time) until check holds; for tests on real threads.
  bool waitUntil(const std::function<bool(const Record&)>& check,
                 std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return check(record_); });
  }

 private:
  explicit TestPhone(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

  void update(const std::function<void(Record&)>& change) {
    {
      std::lock_guard lock(mutex_);
      change(record_);
    }
    changed_.notify_all();
    if (behaviour_.onChange) behaviour_.onChange();
  }

  void noteFrame(const Bytes& frame) {
    update([&](Record& record) {
      record.frames.push_back(frame);
      if (record.established) return;
      if (auto message = HandshakeMessage::decode(frame)) record.handshake.push_back(*message);
    });
  }

  void handle(ClientConnection::Event event) {
    if (const auto* shown = std::get_if<ClientConnection::CodeShown>(&event)) {
      update([&](Record& record) { record.code = shown->code; });
      if (behaviour_.autoConfirm) confirm();
    } else if (std::holds_alternative<ClientConnection::Established>(event)) {
      update([](Record& record) { record.established = true; });
    } else if (const auto* paired = std::get_if<ClientConnection::Paired>(&event)) {
      update([&](Record& record) { record.paired = *paired; });
    } else if (const auto* rejected = std::get_if<ClientConnection::Rejected>(&event)) {
      update([&](Record& record) { record.rejected = rejected->reason; });
    } else if (const auto* received = std::get_if<ClientConnection::Received>(&event)) {
      update([&](Record& record) { record.messages.push_back(received->message); });
    } else if (const auto* closed = std::get_if<ClientConnection::Closed>(&event)) {
      update([&](Record& record) { record.closed = *closed; });
    }
  }

  const Behaviour behaviour_;
  std::shared_ptr<ClientConnection> connection_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Record record_;
};

// beforeHandshakeSend hooks for phones that stop part way: one that never speaks, and one
// that stops after the host's hello.
inline bool holdEveryMessage(HandshakeMessage&) { return false; }
inline bool holdClientFinish(HandshakeMessage& message) {
  return !message.as<HandshakeMessage::ClientFinish>();
}

}  // namespace tapdeck::testing
