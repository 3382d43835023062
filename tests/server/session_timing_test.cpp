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
#include "support/test_phone.hpp"
#include "transport/client_handshake.hpp"

// The session's delays, in the seconds a phone relies on: the whole handshake may take 180 s
// from acceptance, approval prompt included, a resume 10 s from its hello within those, and
// the connection stays open 0.5 s after the host's last handshake reply so that the reply
// arrives. The values are written out here, not taken from the session, and reached by
// advancing virtual time by literal amounts.

namespace tapdeck::testing {
namespace {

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

  // Opens a connection and lets the host accept it; acceptedAt is then the current time.
  // The phone on it starts when the test says, through start().
  std::shared_ptr<Transport> accept() {
    auto transport = factory->latest()->connect(phoneQueue);
    EXPECT_NE(transport, nullptr);
    clock.runUntilIdle();
    acceptedAt = clock.now();
    return transport;
  }

  std::shared_ptr<TestPhone> start(std::shared_ptr<Transport> transport,
                                   ClientConnection::Options options) {
    auto phone = TestPhone::connect(std::move(transport), std::move(options));
    clock.runUntilIdle();
    return phone;
  }

  ClientConnection::Options pairing() const {
    return {.deviceID = "new-phone", .deviceName = "Phone"};
  }
  ClientConnection::Options resuming(const std::string& deviceID) const {
    return {.deviceID = deviceID,
            .deviceName = "Phone",
            .mode = ClientHandshake::Resume{macID, knownSecret}};
  }

  static bool closed(const TestPhone& phone) { return phone.record().closed.has_value(); }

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

TEST_F(SessionTimingTest,
       HandshakeGetsOneHundredEightySecondsFromAcceptanceAResumeTenFromItsHello) {
  struct Case {
    const char* name;
    // The phone that starts (says hello) this long after the connection is accepted.
    double startsAfter;
    ClientConnection::Options (*phone)(const SessionTimingTest& test);
    double closedAfter;  // seconds from acceptance
  };
  const auto stallingResume = [](const SessionTimingTest& test) {
    auto options = test.resuming(test.knownDevice);
    options.beforeHandshakeSend = holdClientFinish;
    return options;
  };
  const Case cases[] = {
      {"silent", 60.0,
       [](const SessionTimingTest& test) {
         auto options = test.pairing();
         options.beforeHandshakeSend = holdEveryMessage;
         return options;
       },
       180.0},
      {"hello, then no clientFinish", 60.0, stallingResume, 70.0},
      {"resume hello late, then no clientFinish", 175.0, stallingResume, 180.0},
      {"pairing, user never answers", 60.0,
       [](const SessionTimingTest& test) { return test.pairing(); }, 180.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = accept();
    clock.advanceTo(acceptedAt + seconds(c.startsAfter));
    auto phone = start(std::move(transport), c.phone(*this));

    clock.advanceTo(acceptedAt + seconds(c.closedAfter - 0.1));
    EXPECT_FALSE(closed(*phone));
    clock.advanceTo(acceptedAt + seconds(c.closedAfter));
    EXPECT_TRUE(closed(*phone));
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
    ClientConnection::Options (*phone)(const SessionTimingTest& test);
  };
  const auto pair = [](const SessionTimingTest& test) { return test.pairing(); };
  const Case cases[] = {
      {"unknown phone resumes", true, "reject",
       [](const SessionTimingTest& test) { return test.resuming("stranger"); }},
      {"pairing turned off", false, "reject", pair},
      {"pairing approved", true, "pairAccepted", pair},
  };
  delegate->onRequest = [](const PairingRequestPtr& request) { request->respond(true); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pairingAllowed = c.allowPairing;
    auto phone = start(accept(), c.phone(*this));
    const auto handshake = phone->record().handshake;
    ASSERT_FALSE(handshake.empty());
    EXPECT_EQ(caseName(handshake.back()), c.lastReply);
    const TimePoint replied = clock.now();

    clock.advanceTo(replied + seconds(0.499));
    EXPECT_FALSE(closed(*phone));
    clock.advanceTo(replied + seconds(0.5));
    EXPECT_TRUE(closed(*phone));
  }
}

}  // namespace
}  // namespace tapdeck::testing
