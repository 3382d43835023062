#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/fake/fake_user_defaults.hpp"
#include "server/memory_listener.hpp"
#include "server/recording_delegate.hpp"
#include "server/remote_server.hpp"
#include "transport/client_handshake.hpp"
#include "transport/framed_connection.hpp"
#include "transport/x25519.hpp"

// The session's two delays, in the seconds a phone relies on: the whole handshake may take
// 180 s from acceptance, approval prompt included, and the connection stays open 0.5 s after
// the host's last handshake reply so that the reply arrives. The values are written out here,
// not taken from the session, and reached by advancing virtual time by literal amounts.

namespace tapdeck::testing {
namespace {

// The phone's end as bare frames over the in-memory transport, optionally answering the host
// with a real ClientHandshake.
struct RawPhone {
  std::shared_ptr<FramedConnection> connection;
  std::unique_ptr<ClientHandshake> handshake;
  std::vector<HandshakeMessage> received;
  bool closed = false;

  void send(const HandshakeMessage& message) { connection->send(message.encoded().value()); }

  void handle(const Bytes& payload) {
    auto message = HandshakeMessage::decode(payload);
    ASSERT_TRUE(message) << "the host sent a frame that is no handshake message";
    received.push_back(*message);
    if (!handshake) return;
    auto events = handshake->receive(*message);
    ASSERT_TRUE(events) << events.error().message();
    for (const auto& event : *events) {
      if (const auto* reply = std::get_if<ClientHandshake::Send>(&event)) send(reply->message);
      if (std::holds_alternative<ClientHandshake::ShowCode>(event)) {
        const auto confirmed = handshake->confirm().value();
        send(std::get<ClientHandshake::Send>(confirmed.at(0)).message);
      }
    }
  }
};

class SessionTimingTest : public ::testing::Test {
 public:  // the cases' actions reach the fixture through a reference
  void SetUp() override {
    server->setDelegate(delegate);
    server->setSecretForDevice([this](const std::string& id) -> std::optional<Key256> {
      if (id == knownDevice) return knownSecret;
      return std::nullopt;
    });
    server->setAllowsPairing([this] { return pairingAllowed; });
    server->start();
    clock.runUntilIdle();
  }

  // Connects a phone and lets the host accept it; acceptedAt is then the current time.
  std::shared_ptr<RawPhone> connect() {
    auto transport = factory->latest()->connect(phoneQueue);
    EXPECT_NE(transport, nullptr);
    auto phone = std::make_shared<RawPhone>();
    phone->connection = FramedConnection::create(transport);
    phone->connection->onFrame = [raw = phone.get()](Bytes payload) { raw->handle(payload); };
    phone->connection->onClose = [raw = phone.get()](std::error_code) { raw->closed = true; };
    phone->connection->start();
    clock.runUntilIdle();
    acceptedAt = clock.now();
    return phone;
  }

  // A resume hello with a throwaway key.
  HandshakeMessage resumeHello(const std::string& deviceID) {
    const auto key = X25519KeyPair::generate();
    return HandshakeMessage::clientHello(
        ClientHello{2, ClientHello::Mode::resume, deviceID, "Phone",
                    Bytes(key.publicKey().begin(), key.publicKey().end()), Bytes(32, 0x7E)});
  }

  static constexpr const char* macID = "host-1";
  const std::string knownDevice = "known-phone";
  const Key256 knownSecret = *Key256::fromBytes(Bytes(32, 0x5A));
  bool pairingAllowed = true;

  VirtualClock clock;
  ManualQueue mainQueue{clock, "main"};
  ManualQueue serverQueue{clock, "server"};
  ManualQueue phoneQueue{clock, "phone"};
  std::shared_ptr<MemoryListenerFactory> factory =
      std::make_shared<MemoryListenerFactory>(serverQueue);
  FakeServiceAdvertiser advertiser;
  FakeUserDefaults defaults;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RemoteServer> server =
      RemoteServer::make(macID, "Host", {mainQueue, factory, advertiser, defaults});
  TimePoint acceptedAt;
};

TEST_F(SessionTimingTest, HandshakeGetsOneHundredEightySecondsFromAcceptance) {
  struct Case {
    const char* name;
    // What the phone does after the connection is accepted, 60 s in.
    void (*act)(SessionTimingTest& test, RawPhone& phone);
  };
  const Case cases[] = {
      {"silent", [](SessionTimingTest&, RawPhone&) {}},
      {"hello, then no clientFinish",
       [](SessionTimingTest& test, RawPhone& phone) {
         phone.send(test.resumeHello(test.knownDevice));
       }},
      {"pairing, user never answers",
       [](SessionTimingTest&, RawPhone& phone) {
         phone.handshake =
             std::make_unique<ClientHandshake>("new-phone", "Phone", ClientHandshake::Pair{});
         phone.send(phone.handshake->start());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto phone = connect();
    clock.advanceTo(acceptedAt + seconds(60.0));
    c.act(*this, *phone);
    clock.runUntilIdle();

    clock.advanceTo(acceptedAt + seconds(179.9));
    EXPECT_FALSE(phone->closed);
    clock.advanceTo(acceptedAt + seconds(180.0));
    EXPECT_TRUE(phone->closed);
  }
  // The pairing prompt that was up is taken back.
  EXPECT_EQ(delegate->ofKind(Report::Kind::requestPairing).size(), 1u);
  EXPECT_EQ(delegate->ofKind(Report::Kind::withdrawPairing).size(), 1u);
}

TEST_F(SessionTimingTest, ConnectionClosesHalfASecondAfterTheLastHandshakeReply) {
  struct Case {
    const char* name;
    bool allowPairing;
    std::string lastReply;
    void (*begin)(SessionTimingTest& test, RawPhone& phone);
  };
  const auto pair = [](SessionTimingTest&, RawPhone& phone) {
    phone.handshake =
        std::make_unique<ClientHandshake>("new-phone", "Phone", ClientHandshake::Pair{});
    phone.send(phone.handshake->start());
  };
  const Case cases[] = {
      {"unknown phone resumes", true, "reject",
       [](SessionTimingTest& test, RawPhone& phone) { phone.send(test.resumeHello("stranger")); }},
      {"pairing turned off", false, "reject", pair},
      {"pairing approved", true, "pairAccepted", pair},
  };
  delegate->onRequest = [](const PairingRequestPtr& request) { request->respond(true); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pairingAllowed = c.allowPairing;
    auto phone = connect();
    c.begin(*this, *phone);
    clock.runUntilIdle();
    ASSERT_FALSE(phone->received.empty());
    EXPECT_EQ(caseName(phone->received.back()), c.lastReply);
    const TimePoint replied = clock.now();

    clock.advanceTo(replied + seconds(0.499));
    EXPECT_FALSE(phone->closed);
    clock.advanceTo(replied + seconds(0.5));
    EXPECT_TRUE(phone->closed);
  }
}

}  // namespace
}  // namespace tapdeck::testing
