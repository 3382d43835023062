/*
 * Connects simulated phones to a server over an in-memory listener and checks how a session
 * behaves from the first hello until it closes. A test scripts the phone, runs the queues on
 * virtual time, then compares two views: phone->record() for what the phone saw and the delegate
 * for what was reported on the main queue. A phone can be made to misbehave through
 * beforeHandshakeSend, which alters or holds back a handshake message, or by sending raw frames.
 * Nothing moves until a queue is run, so where runUntilIdle() and advance() stand is part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_error.hpp"
#include "server/server_fixture.hpp"
#include "server/server_session.hpp"
#include "transport/crypto.hpp"

namespace tapdeck::testing {
namespace {

using namespace std::chrono_literals;

Bytes bytesFrom(const std::string& text) { return Bytes(text.begin(), text.end()); }

class ServerSessionTest : public ServerFixture {
 protected:
  // The base must create the server before it can start, and the listener must be ready before a
  // phone connects to it. Clearing last drops whatever starting reported, so a test can count
  // reports from zero.
  void SetUp() override {
    ServerFixture::SetUp();
    startServer();
    delegate->clear();
  }
};

TEST_F(ServerSessionTest, ResumedPhoneIsAnsweredOnTheServerQueueAlone) {
  secrets["phone-1"] = randomKey();
  auto phone =
      connectPhone({"phone-1", "Anna's phone", ClientHandshake::Resume{macID, secrets["phone-1"]}});
  // The handshake completes with main idle, so neither the secret lookup nor the server's reply
  // may wait for work posted there.
  runWithoutMain();
  ASSERT_TRUE(phone->record().established);

  // The main queue is never run here, as if the main thread were busy.
  phone->send(ClientMessage::Ping{});
  runWithoutMain();
  EXPECT_EQ(phone->record().messages, std::vector<ServerMessage>{ServerMessage::Pong{}});
  EXPECT_TRUE(delegate->all().empty());

  mainQueue.runUntilIdle();
  const auto connects = delegate->ofKind(Report::Kind::connect);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].peer->deviceID(), "phone-1");
  EXPECT_EQ(connects[0].peer->deviceName(), "Anna's phone");
  EXPECT_TRUE(delegate->ofKind(Report::Kind::receive).empty()) << "ping never reaches the model";
}

TEST_F(ServerSessionTest, MessagesFlowBothWaysInOrderAndOutliveTheHandshakeTimer) {
  auto phone = resumedPhone("phone-1");
  const std::vector<ClientMessage> sent{
      ClientMessage::Move{3, -4}, ClientMessage::Ping{}, ClientMessage::Text{"hi"},
      ClientMessage::Click{MouseButton::left, 2}, ClientMessage::RequestApps{}};
  for (const auto& message : sent) phone->send(message);
  clock.runUntilIdle();

  const auto connects = delegate->ofKind(Report::Kind::connect);
  ASSERT_EQ(connects.size(), 1u);
  const auto peer = connects[0].peer;
  std::vector<ClientMessage> received;
  for (const auto& report : delegate->ofKind(Report::Kind::receive)) {
    EXPECT_EQ(report.peer, peer);
    received.push_back(*report.message);
  }
  // The session answers the ping itself, so the delegate should see Move, Text, Click and
  // RequestApps in that order.
  std::vector<ClientMessage> expected;
  for (const auto& message : sent) {
    if (!message.as<ClientMessage::Ping>()) expected.push_back(message);
  }
  EXPECT_EQ(received, expected);

  // Replies from the model go out sealed, in order, after the pong.
  peer->send(ServerMessage::Notice{"one"});
  peer->send(ServerMessage::Notice{"two"});
  // This one advance both delivers the notices and moves a second past the handshake deadline. A
  // timer left armed after the handshake would close the phone here.
  clock.advance(ServerSession::handshakeTimeout + 1s);
  EXPECT_FALSE(phone->record().closed);
  EXPECT_EQ(phone->record().messages,
            (std::vector<ServerMessage>{ServerMessage::Pong{}, ServerMessage::Notice{"one"},
                                        ServerMessage::Notice{"two"}}));
}

TEST_F(ServerSessionTest, PairingTurnedOffRejectsOnceAndClosesHalfASecondLater) {
  pairingAllowed = false;
  auto phone = connectPhone({"new-phone", "Test Phone", ClientHandshake::Pair{}});
  clock.runUntilIdle();

  EXPECT_EQ(pairingQuestions, 1);
  // This is a copy of the record as it stands now, so the later checks must call phone->record()
  // again to see the close.
  const auto record = phone->record();
  ASSERT_EQ(record.frames.size(), 1u);
  EXPECT_EQ(record.handshake.at(0), HandshakeMessage::reject(RejectReason::denied));
  EXPECT_EQ(record.rejected, RejectReason::denied);
  EXPECT_FALSE(record.closed);
  // The connection stays up for a while so that the reply can arrive. With a delay of 500 ms it is
  // still open at 499 ms and closed at 500 ms.
  clock.advance(ServerSession::finishDelay - 1ms);
  EXPECT_FALSE(phone->record().closed);
  clock.advance(1ms);
  EXPECT_TRUE(phone->record().closed);
  EXPECT_EQ(phone->record().frames.size(), 1u);
  EXPECT_TRUE(delegate->ofKind(Report::Kind::requestPairing).empty());

  // A phone resuming a pairing is not asked about.
  auto known = resumedPhone("known-phone");
  // Pairing is still switched off, yet the resume succeeds and the count stays at 1 from the first
  // phone: the switch governs new pairings alone.
  EXPECT_EQ(pairingQuestions, 1);
}

TEST_F(ServerSessionTest, ApprovedPairingIsReportedWithThePhonesSecretThenCloses) {
  delegate->onRequest = [](const PairingRequestPtr& request) { request->respond(true); };
  auto phone = connectPhone({"new-phone", "Ben's phone", ClientHandshake::Pair{}});
  clock.runUntilIdle();

  const auto record = phone->record();
  ASSERT_TRUE(record.paired);
  const auto requests = delegate->ofKind(Report::Kind::requestPairing);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request->deviceName(), "Ben's phone");
  // The prompt and the phone must show the same code, and both ends must end up with the same
  // secret, or a later resume with it would fail.
  EXPECT_EQ(requests[0].request->code(), record.code);
  const auto pairs = delegate->ofKind(Report::Kind::pair);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].deviceID, "new-phone");
  EXPECT_EQ(pairs[0].deviceName, "Ben's phone");
  EXPECT_EQ(pairs[0].secret, record.paired->secret);

  clock.advance(ServerSession::finishDelay);
  EXPECT_TRUE(phone->record().closed);
  EXPECT_TRUE(delegate->ofKind(Report::Kind::withdrawPairing).empty())
      << "a completed pairing is no longer pending";
  EXPECT_TRUE(delegate->ofKind(Report::Kind::connect).empty());
}

TEST_F(ServerSessionTest, AnsweredRequestIsUsedUpAndNeverWithdrawn) {
  for (const bool approved : {true, false}) {
    SCOPED_TRACE(approved ? "allowed" : "declined");
    delegate->clear();
    PairingRequestPtr request;
    delegate->onRequest = [&](const PairingRequestPtr& asked) {
      request = asked;
      asked->respond(approved);
    };
    auto phone = connectPhone({"new-phone", "Test Phone", ClientHandshake::Pair{}});
    clock.runUntilIdle();
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->canRespond()) << "the first answer uses the callback up";
    EXPECT_EQ(phone->record().paired.has_value(), approved);

    // A second answer reaches nothing, and the close that follows withdraws nothing.
    request->respond(!approved);
    clock.advance(ServerSession::finishDelay);
    EXPECT_TRUE(phone->record().closed);
    // The second answer is the opposite of the first, so if it counted, the declined round would
    // show one pair report instead of none.
    EXPECT_EQ(delegate->ofKind(Report::Kind::pair).size(), approved ? 1u : 0u);
    EXPECT_TRUE(delegate->ofKind(Report::Kind::withdrawPairing).empty());
    EXPECT_FALSE(request->isWithdrawn());
  }
}

TEST_F(ServerSessionTest, PhoneLeavingWhilePromptIsUpWithdrawsTheRequest) {
  auto phone = connectPhone({"new-phone", "Test Phone", ClientHandshake::Pair{}});
  clock.runUntilIdle();
  const auto requests = delegate->ofKind(Report::Kind::requestPairing);
  ASSERT_EQ(requests.size(), 1u);
  const auto request = requests[0].request;
  ASSERT_TRUE(request->canRespond());

  phone->close();
  clock.runUntilIdle();
  const auto withdrawn = delegate->ofKind(Report::Kind::withdrawPairing);
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].request->id(), request->id());
  EXPECT_FALSE(request->canRespond());
  EXPECT_TRUE(request->isWithdrawn());

  // A late click on "Allow" reaches nothing.
  const auto before = delegate->all().size();
  request->respond(true);
  // A full second is longer than the half-second close delay, so a delayed effect of the late
  // answer would show up in the count as well.
  clock.advance(seconds(1));
  EXPECT_EQ(delegate->all().size(), before);
  EXPECT_TRUE(delegate->ofKind(Report::Kind::pair).empty());
}

TEST_F(ServerSessionTest, SilentPhoneIsClosedWhenTheHandshakeTimeRunsOut) {
  auto silent = connectPhone(
      {.deviceID = "silent", .deviceName = "Test Phone", .beforeHandshakeSend = holdEveryMessage});
  clock.runUntilIdle();
  secrets["phone-1"] = randomKey();
  // Says hello, then nothing: a resume has the shorter time.
  auto stalled = connectPhone({.deviceID = "phone-1",
                               .deviceName = "Test Phone",
                               .mode = ClientHandshake::Resume{macID, secrets["phone-1"]},
                               .beforeHandshakeSend = holdClientFinish});
  clock.runUntilIdle();
  // The one frame is the host's hello, which proves that the phone's hello was read and that the
  // shorter resume time is running.
  ASSERT_EQ(stalled->record().frames.size(), 1u);

  clock.advance(ServerSession::resumeTimeout - 100ms);
  EXPECT_FALSE(stalled->record().closed);
  clock.advance(100ms);
  EXPECT_TRUE(stalled->record().closed);

  // Both phones connected at the same virtual time. With 10 s for a resume and 180 s for a
  // handshake, the first two advances reach 9.9 s and 10 s, and these two reach 179.9 s and 180 s.
  clock.advance(ServerSession::handshakeTimeout - ServerSession::resumeTimeout - 100ms);
  EXPECT_FALSE(silent->record().closed);
  clock.advance(100ms);
  EXPECT_TRUE(silent->record().closed);
}

// A phone that holds its proof back while the user removes it: the proof is checked against
// the store as it is then, so the secret read at the hello lets no one in.
TEST_F(ServerSessionTest, AProofHeldWhileThePhoneIsRemovedIsRefused) {
  secrets["phone-1"] = randomKey();
  auto held = std::make_shared<std::optional<HandshakeMessage>>();
  auto phone = connectPhone({.deviceID = "phone-1",
                             .deviceName = "Test Phone",
                             .mode = ClientHandshake::Resume{macID, secrets["phone-1"]},
                             .beforeHandshakeSend = [held](HandshakeMessage& message) {
                               // Letting the hello through and returning false for the finish
                               // stops the handshake after the host has read the secret but before
                               // it has the proof.
                               if (!message.as<HandshakeMessage::ClientFinish>()) return true;
                               *held = message;
                               return false;
                             }});
  clock.runUntilIdle();
  ASSERT_TRUE(held->has_value());

  // The saved proof was made with the right key, so the removed entry alone must turn it down. The
  // ping sent behind it shows whether a channel opened.
  secrets.erase("phone-1");
  phone->sendHandshake(**held);
  phone->send(ClientMessage::Ping{});
  clock.runUntilIdle();
  const auto record = phone->record();
  ASSERT_EQ(record.frames.size(), 2u) << "the host's hello, then its refusal";
  auto refusal = HandshakeMessage::decode(record.frames[1]);
  ASSERT_TRUE(refusal) << "a sealed record: the host opened a channel";
  EXPECT_EQ(*refusal, HandshakeMessage::reject(RejectReason::unknownDevice));
  EXPECT_TRUE(record.messages.empty()) << "no pong: the host never opened a channel";
  EXPECT_TRUE(record.closed);
  EXPECT_TRUE(delegate->ofKind(Report::Kind::connect).empty());
}

TEST_F(ServerSessionTest, HandshakeErrorsCloseAtOnceWithoutReply) {
  secrets["phone-1"] = randomKey();
  struct Case {
    const char* name;
    // Changes the phone's own handshake; false holds a message back.
    std::function<bool(HandshakeMessage&)> beforeSend;
    Bytes raw;            // sent as a frame of its own instead of the hello, when not empty
    std::size_t replies;  // the host's frames before the bad one
  };
  auto wrongFinishProof = [](HandshakeMessage& message) {
    if (auto* finish = std::get_if<HandshakeMessage::ClientFinish>(&message.value)) {
      finish->proof = crypto::randomBytes(32);
    }
    return true;
  };
  // The state lives in the lambda, hence mutable. It remembers the hello, then sends it again in
  // place of clientFinish; hello is set by then, since a finish follows the host's answer to it.
  auto helloTwice = [hello = std::optional<HandshakeMessage>()](HandshakeMessage& m) mutable {
    if (m.as<HandshakeMessage::ClientHello>()) hello = m;
    if (m.as<HandshakeMessage::ClientFinish>()) m = *hello;
    return true;
  };
  // The first two cases hold the phone's hello, so the host has sent nothing when the bad frame
  // arrives. The last two go wrong at the phone's second message, after the host's own hello,
  // hence one reply.
  const std::vector<Case> cases{
      {"not a handshake message", holdEveryMessage, bytesFrom("hello?"), 0},
      {"a message only the host sends", holdEveryMessage,
       HandshakeMessage::reject(RejectReason::denied).encoded().value(), 0},
      {"clientFinish with a wrong proof", wrongFinishProof, {}, 1},
      {"a second hello", helloTwice, {}, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto phone = connectPhone({.deviceID = "phone-1",
                               .deviceName = "Test Phone",
                               .mode = ClientHandshake::Resume{macID, secrets["phone-1"]},
                               .beforeHandshakeSend = test.beforeSend});
    if (!test.raw.empty()) phone->sendFrame(test.raw);
    // Time is not advanced here, so the close must come at once; a rejection like the one for
    // pairing turned off would leave the connection open for finishDelay.
    clock.runUntilIdle();
    const auto record = phone->record();
    ASSERT_TRUE(record.closed);
    EXPECT_EQ(record.closed->error, make_error_code(ClientError::closedByHost));
    EXPECT_EQ(record.frames.size(), test.replies);
  }
  EXPECT_TRUE(delegate->ofKind(Report::Kind::connect).empty());
}

TEST_F(ServerSessionTest, BadTrafficOnTheChannelEndsTheSession) {
  struct Case {
    const char* name;
    std::function<void(TestPhone&)> send;
  };
  // The first two cases go out as raw frames and fail when the host tries to open the record. The
  // other three are sealed properly, so they pass that step and fail when the plaintext is
  // decoded.
  const std::vector<Case> cases{
      {"record failing authentication",
       [](TestPhone& phone) { phone.sendFrame(crypto::randomBytes(40)); }},
      {"plain JSON without sealing",
       [](TestPhone& phone) { phone.sendFrame(bytesFrom(R"({"ping":{}})")); }},
      {"unknown message kind",
       [](TestPhone& phone) { phone.sendPlaintext(bytesFrom(R"({"teleport":{}})")); }},
      {"malformed message",
       [](TestPhone& phone) { phone.sendPlaintext(bytesFrom(R"({"move":{"dx":"far","dy":1}})")); }},
      {"not JSON", [](TestPhone& phone) { phone.sendPlaintext(bytesFrom("move 3 4")); }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The same device resumes in each round with the key made in the first. Without the clear,
    // reports from earlier rounds would break the counts of one.
    delegate->clear();
    auto phone = resumedPhone("phone-1");
    test.send(*phone);
    clock.runUntilIdle();
    EXPECT_TRUE(phone->record().closed);
    const auto connects = delegate->ofKind(Report::Kind::connect);
    const auto disconnects = delegate->ofKind(Report::Kind::disconnect);
    ASSERT_EQ(connects.size(), 1u);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0].peer, connects[0].peer);
    EXPECT_TRUE(delegate->ofKind(Report::Kind::receive).empty());

    // The peer stays valid as a value but sends nothing any more.
    disconnects[0].peer->send(ServerMessage::Notice{"late"});
    clock.runUntilIdle();
    EXPECT_TRUE(phone->record().messages.empty());
  }
}

TEST_F(ServerSessionTest, PhoneThatPipelinesPingsWithoutReadingIsCutOff) {
  // A small limit stands for the real one: the pongs pile up the same way.
  RemoteServerOptions options;
  options.sendBacklogLimit = 2000;
  // Replaces the server from SetUp(). The new one must be started before connecting, so that
  // factory->latest() returns its listener and not the earlier one.
  server = makeServer(options);
  startServer();
  secrets["phone-1"] = randomKey();
  auto transport = factory->latest()->connect(phoneQueue);
  auto phone = TestPhone::connect(
      transport, {"phone-1", "Test Phone", ClientHandshake::Resume{macID, secrets["phone-1"]}});
  clock.runUntilIdle();
  ASSERT_TRUE(phone->record().established);

  // Comes after the handshake, which needs the host's frames to get through. From here on what the
  // host sends piles up in its backlog.
  transport->setAccepting(false);
  // Well past the limit in pongs; the host keeps reading them and answering.
  for (int i = 0; i < 1000; ++i) phone->send(ClientMessage::Ping{});
  clock.runUntilIdle();

  EXPECT_TRUE(phone->record().closed);
  EXPECT_EQ(delegate->ofKind(Report::Kind::disconnect).size(), 1u);
  EXPECT_TRUE(phone->record().messages.empty()) << "nothing queued for it was kept";
}

TEST_F(ServerSessionTest, CloseSessionsEndsThatPhonesConnectionsAndResumesInFlight) {
  auto first = resumedPhone("phone-a");
  auto second = resumedPhone("phone-a");
  auto other = resumedPhone("phone-b");
  auto resuming = [&](const std::string& deviceID) {
    return connectPhone({.deviceID = deviceID,
                         .deviceName = "Test Phone",
                         .mode = ClientHandshake::Resume{macID, secrets[deviceID]},
                         .beforeHandshakeSend = holdClientFinish});
  };
  auto handshaking = resuming("phone-a");
  auto otherHandshaking = resuming("phone-b");
  // A new pairing under that name stands on no stored secret: its user decides.
  auto pairing = connectPhone({.deviceID = "phone-a", .deviceName = "Test Phone"}, "192.0.2.7");
  clock.runUntilIdle();
  ASSERT_EQ(handshaking->record().frames.size(), 1u);
  ASSERT_EQ(delegate->ofKind(Report::Kind::requestPairing).size(), 1u);

  server->closeSessions("phone-a");
  clock.runUntilIdle();
  // Six connections are open before the call. first, second and handshaking rest on phone-a's
  // stored secret and go; other and otherHandshaking belong to phone-b, and pairing uses no stored
  // secret, so they stay.
  EXPECT_TRUE(first->record().closed);
  EXPECT_TRUE(second->record().closed);
  EXPECT_FALSE(other->record().closed);
  EXPECT_TRUE(handshaking->record().closed);
  EXPECT_FALSE(otherHandshaking->record().closed);
  EXPECT_FALSE(pairing->record().closed);

  const auto disconnects = delegate->ofKind(Report::Kind::disconnect);
  // Three phone-a connections close but just two are reported, because the unfinished resume had
  // not yet become a session the delegate knew of.
  ASSERT_EQ(disconnects.size(), 2u);
  EXPECT_NE(disconnects[0].peer->id(), disconnects[1].peer->id());
  for (const auto& report : disconnects) EXPECT_EQ(report.peer->deviceID(), "phone-a");
}

}  // namespace
}  // namespace tapdeck::testing
