/*
 * Drives a phone-side handshake by hand, passing each message straight to a host-side handshake
 * and back, with no transport between. start() yields the hello, receive() turns a peer message
 * into events or an error, and confirm() and approve() stand for the two users' answers. Tests
 * alter one message, skip a step or repeat one, then check the exact error and often whether the
 * attempt has finished. Each handshake object keeps its place in the exchange, so calls must
 * follow protocol order, and loops build new objects for each case.
 */
#include "transport/client_handshake.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/crypto.hpp"
#include "transport/handshake_error.hpp"
#include "transport/handshake_test_support.hpp"
#include "transport/server_handshake.hpp"

namespace tapdeck {
namespace {

using testing::eventAt;
using testing::Kinds;
using testing::kinds;
using Server = ServerHandshake;
using Client = ClientHandshake;

// The phone's side against a real host side; the host's messages are altered on the way
// where a test needs a misbehaving host.
class ClientHandshakeTest : public ::testing::Test {
 protected:
  const std::string macID = "mac-7F3A";
  const Key256 secret = testing::filledKey(0x5E);
  // Read by the lookup below at the moment the host asks, not when the host is built, so a test
  // can still change it after construction. It must be declared before server and after secret,
  // since members initialise in declaration order.
  std::optional<Key256> hostSecret = secret;
  Server server{macID, "Studio", [this](const std::string&) { return hostSecret; }};

  // The result refers into events, so events must outlive it. Callers that pass a temporary copy
  // the message, or use it up, within the same statement.
  static const HandshakeMessage& sent(const std::vector<Server::Event>& events, std::size_t i) {
    return eventAt<Server::Send>(events, i).message;
  }
  static const HandshakeMessage& sent(const std::vector<Client::Event>& events, std::size_t i) {
    return eventAt<Client::Send>(events, i).message;
  }
  // Advances the shared server by one step and returns a copy, as events dies here. Only the first
  // event is kept: for a pairing nonce the host also emits approvePairing at index 1, which is
  // dropped.
  HandshakeMessage hostReply(const HandshakeMessage& message) {
    auto events = server.receive(message);
    EXPECT_TRUE(events) << events.error().message();
    return sent(*events, 0);
  }
};

TEST_F(ClientHandshakeTest, ResumeFailsAgainstAHostThatIsNotTheExpectedOneOrLacksTheSecret) {
  struct Case {
    const char* name;
    std::string expectedMac;
    std::optional<Key256> hostSecret;
    HandshakeError error;
  };
  // Each case breaks one thing only. In the first both sides hold the same key and just the
  // identifiers differ, mac-other against mac-7F3A; in the second the identifiers agree and the
  // keys are filled with 0x5E and 0x01.
  const Case cases[] = {
      {"another host identifier", "mac-other", secret, HandshakeError::wrongMac},
      {"another secret on the host", macID, testing::filledKey(0x01), HandshakeError::badProof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostSecret = c.hostSecret;
    Server host(macID, "Studio", [this](const std::string&) { return hostSecret; });
    Client client("phone-1", "Phone", Client::Resume{c.expectedMac, secret});
    // The host answers the hello normally in both cases, so it is the phone that has to notice the
    // mismatch in the reply.
    auto events = host.receive(client.start());
    ASSERT_TRUE(events);
    EXPECT_EQ(client.receive(sent(*events, 0)).error(), c.error);
    EXPECT_TRUE(client.isFinished());
  }
}

TEST_F(ClientHandshakeTest, ARevealThatDoesNotMatchTheCommitmentFails) {
  for (const bool alterCommitment : {true, false}) {
    SCOPED_TRACE(alterCommitment ? "commitment altered" : "revealed nonce altered");
    // No stored secret is needed here: a pairing is how the two sides come to share one.
    Server host(macID, "Studio", [](const std::string&) { return std::nullopt; });
    Client client("phone-1", "Phone", Client::Pair{});
    auto commit = sent(host.receive(client.start()).value(), 0);
    if (alterCommitment) {
      std::get<HandshakeMessage::PairCommit>(commit.value).commitment[31] ^= 0x01;
    }
    // Even an altered commitment is accepted at this step, because there is nothing to compare it
    // with until the nonce is revealed. Both variants therefore fail at the reveal.
    auto phoneEvents = client.receive(commit);
    ASSERT_TRUE(phoneEvents);
    auto reveal = sent(host.receive(sent(*phoneEvents, 0)).value(), 0);
    if (!alterCommitment) std::get<HandshakeMessage::PairReveal>(reveal.value).nonce[0] ^= 0x01;
    EXPECT_EQ(client.receive(reveal).error(), HandshakeError::badCommitment);
    EXPECT_TRUE(client.isFinished());
  }
}

TEST_F(ClientHandshakeTest, APairAcceptedWithoutTheHostProofFails) {
  Client client("phone-1", "Phone", Client::Pair{});
  auto phoneEvents = client.receive(hostReply(client.start()));
  auto reveal = hostReply(sent(phoneEvents.value(), 0));
  ASSERT_EQ(kinds(client.receive(reveal).value()), Kinds{"showCode"});
  auto confirm = client.confirm();
  ASSERT_TRUE(confirm);
  // A valid confirmation produces no events while the host's user has yet to answer. approve(true)
  // then supplies pairAccepted as its first event.
  EXPECT_TRUE(server.receive(sent(*confirm, 0)).value().empty());
  auto accepted = sent(server.approve(true), 0);
  // XOR with a nonzero mask always changes the byte, so the proof differs whatever its value was.
  std::get<HandshakeMessage::PairAccepted>(accepted.value).proof[5] ^= 0x20;
  EXPECT_EQ(client.receive(accepted).error(), HandshakeError::badProof);
}

// The pairing nonce is the phone's second secret value: it must not be the hello's nonce,
// which the host learns before it commits.
TEST_F(ClientHandshakeTest, ThePairingNonceIsFreshAndTheCodeDependsOnTheOneTheHostReceived) {
  Client client("phone-1", "Phone", Client::Pair{});
  const auto hello = client.start();
  const Bytes helloNonce = hello.as<HandshakeMessage::ClientHello>()->hello.nonce;
  auto phoneEvents = client.receive(hostReply(hello));
  const Bytes pairingNonce = sent(phoneEvents.value(), 0).as<HandshakeMessage::PairNonce>()->nonce;
  EXPECT_EQ(pairingNonce.size(), 32u);
  EXPECT_NE(pairingNonce, helloNonce);

  // The host receives another nonce than the phone used for its own code.
  Bytes other = pairingNonce;
  other[3] ^= 0x04;
  // This continues the attempt hostReply() began, so the host has already committed to its own
  // nonce. It cannot tell that the phone's nonce was changed and goes on to reveal; the phone's
  // commitment check still passes, which leaves the differing codes as the visible sign.
  auto hostEvents = server.receive(HandshakeMessage::pairNonce(other));
  ASSERT_EQ(kinds(hostEvents.value()), (Kinds{"send(pairReveal)", "approvePairing"}));
  auto shown = client.receive(sent(*hostEvents, 0));
  ASSERT_EQ(kinds(shown.value()), Kinds{"showCode"});
  EXPECT_NE(eventAt<Client::ShowCode>(*shown, 0).code,
            eventAt<Server::ApprovePairing>(*hostEvents, 1).code);
  // And the phone's confirmation does not convince the host.
  EXPECT_EQ(server.receive(sent(client.confirm().value(), 0)).error(), HandshakeError::badProof);
}

TEST_F(ClientHandshakeTest, MessagesOutOfOrderOrOfThePhonesOwnKindsFail) {
  const auto messages = testing::oneMessageOfEachKind();
  // Before start() nothing is accepted.
  for (const auto& message : messages) {
    // A new client for each message, so that an error left by an earlier one cannot explain the
    // result.
    Client client("phone-1", "Phone", Client::Pair{});
    EXPECT_EQ(client.receive(message).error(), HandshakeError::unexpectedMessage)
        << testing::describe(message);
  }
  struct Case {
    const char* name;
    Client::Mode mode;
    std::vector<std::size_t> refused;  // indices into oneMessageOfEachKind()
  };
  // Resume leaves out index 1 and pair leaves out index 3, the reply each mode waits for after its
  // hello.
  const Case cases[] = {
      // The phone's own messages, a pairing message in a resume attempt, a late message.
      {"resume", Client::Resume{macID, secret}, {0, 2, 3, 4, 5, 6, 7}},
      // The phone's own messages, serverHello in a pairing, messages ahead of their turn.
      {"pair", Client::Pair{}, {0, 1, 2, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    for (std::size_t i : c.refused) {
      SCOPED_TRACE(std::string(c.name) + ", " + testing::describe(messages[i]));
      Client client("phone-1", "Phone", c.mode);
      // Without start() every message would be refused for the reason tested above, and this loop
      // would prove nothing about the mode.
      client.start();
      EXPECT_EQ(client.receive(messages[i]).error(), HandshakeError::unexpectedMessage);
      EXPECT_TRUE(client.isFinished());
      EXPECT_EQ(client.confirm().error(), HandshakeError::unexpectedMessage);
    }
  }
}

TEST_F(ClientHandshakeTest, ConfirmIsAcceptedOnceAndOnlyAfterTheCodeIsShown) {
  Client client("phone-1", "Phone", Client::Pair{});
  const auto hello = client.start();
  // Confirming too early is tried twice, before the commitment and before the reveal. The exchange
  // then still reaches showCode, which shows that neither error disturbed its state.
  EXPECT_EQ(client.confirm().error(), HandshakeError::unexpectedMessage);
  auto phoneEvents = client.receive(hostReply(hello));
  EXPECT_EQ(client.confirm().error(), HandshakeError::unexpectedMessage);
  ASSERT_EQ(kinds(client.receive(hostReply(sent(phoneEvents.value(), 0))).value()),
            Kinds{"showCode"});
  EXPECT_EQ(kinds(client.confirm().value()), Kinds{"send(pairConfirm)"});
  EXPECT_EQ(client.confirm().error(), HandshakeError::unexpectedMessage);
  EXPECT_FALSE(client.isFinished());  // misuse of confirm() does not end the attempt
}

TEST_F(ClientHandshakeTest, ARejectEndsTheAttemptAtAnyPoint) {
  for (const auto reason : {RejectReason::unknownDevice, RejectReason::versionMismatch,
                            RejectReason::denied, RejectReason::protocolError}) {
    // Right after the hello, and while the codes are shown.
    Client early("phone-1", "Phone", Client::Resume{macID, secret});
    early.start();
    // A reject is a valid outcome, reported as an event through value(), unlike the protocol
    // failures above that come back as errors.
    EXPECT_EQ(kinds(early.receive(HandshakeMessage::reject(reason)).value()),
              Kinds{"rejected:" + std::string(rawValue(reason))});
    EXPECT_TRUE(early.isFinished());

    Server host(macID, "Studio", [](const std::string&) { return std::nullopt; });
    Client late("phone-1", "Phone", Client::Pair{});
    auto events = late.receive(sent(host.receive(late.start()).value(), 0));
    ASSERT_EQ(kinds(late.receive(sent(host.receive(sent(events.value(), 0)).value(), 0)).value()),
              Kinds{"showCode"});
    // Once confirmed, the phone is waiting for pairAccepted, so the reject arrives at the last
    // wait of a pairing.
    ASSERT_TRUE(late.confirm());
    EXPECT_EQ(kinds(late.receive(HandshakeMessage::reject(reason)).value()),
              Kinds{"rejected:" + std::string(rawValue(reason))});
    // The first reject finished the attempt, so the same message is now out of order and gives an
    // error instead of a second rejected event.
    EXPECT_EQ(late.receive(HandshakeMessage::reject(reason)).error(),
              HandshakeError::unexpectedMessage);
  }
}

}  // namespace
}  // namespace tapdeck
