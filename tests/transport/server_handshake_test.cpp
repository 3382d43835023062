/*
 * Drives the host's half of the handshake with messages, mostly from a real client handshake, and
 * checks the events that come back. A resume goes from hello to serverHello to clientFinish and
 * ends in a channel; a pairing exchanges a commitment and two nonces, then needs both the phone's
 * confirmation and the user's approval before it yields a secret. Expected keys, codes and secrets
 * are worked out separately from the values exchanged. A refusal takes one of two forms: an error
 * from receive, or a reject message followed by a finish event. Clients take their nonces from the
 * fixture when they are built, so a test must change those first.
 */
#include "transport/server_handshake.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/client_handshake.hpp"
#include "transport/crypto.hpp"
#include "transport/crypto_error.hpp"
#include "transport/handshake_error.hpp"
#include "transport/handshake_test_support.hpp"
#include "transport/hex.hpp"

namespace tapdeck {
namespace {

using testing::eventAt;
using testing::fixedKeyPair;
using testing::Kinds;
using testing::kinds;
using testing::toBytes;
using Server = ServerHandshake;
using Client = ClientHandshake;

// Both the client and the fixture's phoneKey are built from this fill, which lets the tests
// compute what the phone computes.
constexpr std::uint8_t phonePrivateFill = 0x51;

class ServerHandshakeTest : public ::testing::Test {
 protected:
  const std::string macID = "mac-7F3A";
  const std::string macName = "Studio";
  const std::string deviceID = "phone-1";
  const std::string deviceName = "Ana's phone";
  const Key256 secret = testing::filledKey(0x5E);
  // The server's lookup reads this map when it is called, so a change made after the server was
  // built takes effect at the next lookup.
  std::map<std::string, Key256> secrets{{deviceID, secret}};
  // Records each id asked for, in order, so tests can prove that a lookup did not happen or
  // happened twice.
  std::vector<std::string> lookups;
  std::unique_ptr<Server> server =
      std::make_unique<Server>(macID, macName, [this](const std::string& id) {
        lookups.push_back(id);
        auto found = secrets.find(id);
        // The value is wrapped so that both branches yield optional<Key256>, which is then the
        // lambda's return type.
        return found == secrets.end() ? std::nullopt : std::optional<Key256>(found->second);
      });

  // The phone's key pair is known here, so the shared secret can be computed beside both ends.
  const X25519KeyPair phoneKey = fixedKeyPair(phonePrivateFill);
  // The two fills must differ by default, because a pairing nonce equal to the hello nonce is
  // refused.
  Bytes helloNonce = Bytes(32, 0xA1);
  Bytes pairingNonce = Bytes(32, 0xB2);

  // Uses the nonces as they are at the time of the call. The key pair is made anew for each client
  // but matches phoneKey.
  std::unique_ptr<Client> phone(Client::Mode mode) {
    return std::make_unique<Client>(deviceID, deviceName, std::move(mode),
                                    fixedKeyPair(phonePrivateFill), helloNonce, pairingNonce);
  }
  // The client is given secret directly, not the entry in secrets, so it still tries to resume
  // after a test has removed or replaced that entry.
  std::unique_ptr<Client> resumingPhone() { return phone(Client::Resume{macID, secret}); }
  std::unique_ptr<Client> pairingPhone() { return phone(Client::Pair{}); }

  // The server's events for message, which must be accepted.
  std::vector<Server::Event> accept(const HandshakeMessage& message) {
    auto events = server->receive(message);
    // Streamed operands are evaluated only when the expectation fails, so error() is not called on
    // a success.
    EXPECT_TRUE(events) << describe(message) << ": " << events.error().message();
    // After a failure the test goes on with an empty list, so a caller that needs an event should
    // check kinds() before it indexes.
    return events ? std::move(*events) : std::vector<Server::Event>{};
  }

  // The reference points into the event list. Copy the message if the list is a temporary or will
  // be assigned again before the message is used.
  static const HandshakeMessage& sent(const std::vector<Server::Event>& events, std::size_t i) {
    return eventAt<Server::Send>(events, i).message;
  }
  static const HandshakeMessage& sent(const std::vector<Client::Event>& events, std::size_t i) {
    return eventAt<Client::Send>(events, i).message;
  }

  static std::vector<Client::Event> handled(Client& client, const HandshakeMessage& message) {
    auto events = client.receive(message);
    EXPECT_TRUE(events) << describe(message) << ": " << events.error().message();
    return events ? std::move(*events) : std::vector<Client::Event>{};
  }

  static std::string describe(const HandshakeMessage& message) {
    return testing::describe(message);
  }

  // A pairing up to the point where both screens show the code; returns the pairConfirm the
  // phone sends once its user agrees.
  struct PairingSoFar {
    // Kept because the client still has to receive pairAccepted before it reports its own secret.
    std::unique_ptr<Client> client;
    HandshakeMessage pairCommit;
    HandshakeMessage pairReveal;
    std::string hostCode;
    std::string phoneCode;
    HandshakeMessage pairConfirm;
  };
  // Leaves the server waiting for two answers: pairConfirm is built but not delivered, and approve
  // has not been called. Each test chooses which comes first.
  PairingSoFar pairUntilCodesShown() {
    PairingSoFar p{pairingPhone(), {}, {}, {}, {}, {}};
    auto events = accept(p.client->start());
    EXPECT_EQ(kinds(events), Kinds{"send(pairCommit)"});
    // The host commits to its nonce before it sees the phone's and reveals it only afterwards, so
    // neither side can pick a nonce to steer the code.
    p.pairCommit = sent(events, 0);
    auto phoneEvents = handled(*p.client, p.pairCommit);
    EXPECT_EQ(kinds(phoneEvents), Kinds{"send(pairNonce)"});
    events = accept(sent(phoneEvents, 0));
    // One message yields two events: the reveal goes to the phone while the code goes to the user.
    EXPECT_EQ(kinds(events), (Kinds{"send(pairReveal)", "approvePairing"}));
    p.pairReveal = sent(events, 0);
    const auto& approval = eventAt<Server::ApprovePairing>(events, 1);
    EXPECT_EQ(approval.deviceID, deviceID);
    EXPECT_EQ(approval.deviceName, deviceName);
    // Copied out, because approval refers into events, which ends with this function.
    p.hostCode = approval.code;
    phoneEvents = handled(*p.client, p.pairReveal);
    EXPECT_EQ(kinds(phoneEvents), Kinds{"showCode"});
    p.phoneCode = eventAt<Client::ShowCode>(phoneEvents, 0).code;
    auto confirmed = p.client->confirm();
    EXPECT_TRUE(confirmed);
    p.pairConfirm = sent(*confirmed, 0);
    return p;
  }
};

TEST_F(ServerHandshakeTest, ResumeGivesAChannelKeyedFromTheTranscriptAndTheStoredSecret) {
  auto client = resumingPhone();
  auto events = accept(client->start());
  ASSERT_EQ(kinds(events), Kinds{"send(serverHello)"});
  EXPECT_EQ(lookups, std::vector<std::string>{deviceID});
  // hello refers into events, so everything needed from it is computed before events is assigned
  // again for the clientFinish.
  const auto& hello = *sent(events, 0).as<HandshakeMessage::ServerHello>();
  EXPECT_EQ(hello.macID, macID);
  EXPECT_EQ(hello.macName, macName);
  EXPECT_EQ(hello.key.size(), 32u);
  EXPECT_EQ(hello.nonce.size(), 32u);

  // Expectations from the transcript inputs, independently of either end.
  const ByteView phonePublic = phoneKey.publicKey();
  // The transcript covers both ids, both public keys and both nonces. Their order matters, since
  // both ends must arrive at the same digest.
  const Digest transcript =
      crypto::makeTranscript(deviceID, macID, phonePublic, hello.key, helloNonce, hello.nonce);
  EXPECT_TRUE(crypto::verifyProof(hello.proof, crypto::serverProofLabel, secret, transcript));
  auto macKey = parseX25519PublicKey(hello.key);
  ASSERT_TRUE(macKey);
  // The phone's private key with the host's public key gives the same value as the reverse, so the
  // host's private key isn't needed here.
  auto shared = phoneKey.agree(*macKey);
  ASSERT_TRUE(shared);
  // The two directions share every input except the label, which alone makes their keys differ.
  const Key256 c2s = crypto::deriveKey(crypto::c2sLabel, *shared, secret.bytes(), transcript);
  const Key256 s2c = crypto::deriveKey(crypto::s2cLabel, *shared, secret.bytes(), transcript);

  auto phoneEvents = handled(*client, sent(events, 0));
  // The phone is established as soon as it has sent its proof; the host only once it has checked
  // that proof.
  ASSERT_EQ(kinds(phoneEvents), (Kinds{"send(clientFinish)", "established"}));
  events = accept(sent(phoneEvents, 0));
  ASSERT_EQ(kinds(events), Kinds{"established"});
  EXPECT_TRUE(server->isFinished());
  const auto& established = eventAt<Server::Established>(events, 0);
  EXPECT_EQ(established.deviceID, deviceID);
  EXPECT_EQ(established.deviceName, deviceName);
  SecureChannel& host = *established.channel;
  EXPECT_EQ(host.sendCounter(), 0u);
  EXPECT_EQ(host.receiveCounter(), 0u);

  // The host seals with the s2c key and opens with the c2s key, both from counter 0.
  SecureChannel independentPhone(c2s, s2c);
  const Bytes ping = testing::textBytes(R"({"ping":{}})");
  const Bytes pong = testing::textBytes(R"({"pong":{}})");
  auto fromHost = host.seal(pong);
  ASSERT_TRUE(fromHost);
  EXPECT_EQ(independentPhone.open(*fromHost).value(), pong);
  auto fromPhone = independentPhone.seal(ping);
  ASSERT_TRUE(fromPhone);
  EXPECT_EQ(host.open(*fromPhone).value(), ping);

  // The phone's own channel is the mirror image.
  SecureChannel& phoneChannel = *eventAt<Client::Established>(phoneEvents, 1).channel;
  SecureChannel independentHost(s2c, c2s);
  // The phone's channel took no part in the exchange above, so its counters are still 0 and match
  // those of the new independentHost.
  EXPECT_EQ(independentHost.open(phoneChannel.seal(ping).value()).value(), ping);
  EXPECT_EQ(phoneChannel.open(independentHost.seal(pong).value()).value(), pong);
}

TEST_F(ServerHandshakeTest, PairingEndsWithTheSameSecretOnBothSidesInEitherApprovalOrder) {
  for (const bool phoneConfirmsFirst : {true, false}) {
    SCOPED_TRACE(phoneConfirmsFirst ? "phone confirms first" : "user approves first");
    // The lookup itself fails the test, so any call to it during a pairing is reported.
    server = std::make_unique<Server>(macID, macName, [](const std::string&) {
      ADD_FAILURE() << "a pairing never looks up a stored secret";
      return std::nullopt;
    });
    auto p = pairUntilCodesShown();

    // Both screens show the code of the pairing nonce the phone actually sent.
    const auto& commit = *p.pairCommit.as<HandshakeMessage::PairCommit>();
    // macNonce and commit refer into p, which lives until the end of the loop body, so they stay
    // valid after the messages are delivered.
    const Bytes& macNonce = p.pairReveal.as<HandshakeMessage::PairReveal>()->nonce;
    const ByteView phonePublic = phoneKey.publicKey();
    EXPECT_EQ(commit.macID, macID);
    EXPECT_EQ(commit.macName, macName);
    // Recomputing the commitment from the revealed nonce shows that the host revealed the nonce it
    // had committed to.
    EXPECT_EQ(toBytes(crypto::makeCommitment(macNonce, commit.key, phonePublic)),
              commit.commitment);
    const std::string code = crypto::pairingCode(phonePublic, commit.key, pairingNonce, macNonce);
    EXPECT_EQ(p.hostCode, code);
    EXPECT_EQ(p.phoneCode, code);

    // Whichever answer arrives first produces no events; the second one produces all three. The
    // branches differ only in which call returns them.
    std::vector<Server::Event> finished;
    if (phoneConfirmsFirst) {
      EXPECT_EQ(kinds(accept(p.pairConfirm)), Kinds{});
      finished = server->approve(true);
    } else {
      EXPECT_EQ(kinds(server->approve(true)), Kinds{});
      finished = accept(p.pairConfirm);
    }
    ASSERT_EQ(kinds(finished), (Kinds{"send(pairAccepted)", "paired", "finish"}));
    EXPECT_TRUE(server->isFinished());

    auto shared = phoneKey.agree(*parseX25519PublicKey(commit.key));
    ASSERT_TRUE(shared);
    // Derived here from the phone's side of the agreement, then compared with what each end
    // reports, so the two ends can't merely agree on the same wrong value.
    const Key256 expected =
        crypto::derivePairingSecret(*shared, pairingNonce, macNonce, deviceID, macID);
    const auto& paired = eventAt<Server::Paired>(finished, 1);
    EXPECT_EQ(paired.deviceID, deviceID);
    EXPECT_EQ(paired.deviceName, deviceName);
    EXPECT_TRUE(paired.secret == expected);

    auto phoneEvents = handled(*p.client, sent(finished, 0));
    // The phone learns of the pairing only from pairAccepted, the first of the host's three final
    // events.
    ASSERT_EQ(kinds(phoneEvents), Kinds{"paired"});
    const auto& phonePaired = eventAt<Client::Paired>(phoneEvents, 0);
    EXPECT_EQ(phonePaired.macID, macID);
    EXPECT_EQ(phonePaired.macName, macName);
    EXPECT_TRUE(phonePaired.secret == expected);

    EXPECT_TRUE(server->approve(true).empty());
  }
}

TEST_F(ServerHandshakeTest, AVersionOtherThanTwoIsRejectedWithoutLookingUpTheDevice) {
  // One version below the accepted one and one above it, each in both modes.
  for (const std::int64_t version : {1, 3}) {
    for (const auto mode : {ClientHello::Mode::resume, ClientHello::Mode::pair}) {
      SCOPED_TRACE(version);
      // This lookup would succeed for any id, so a rejection can't be put down to an unknown
      // device.
      server = std::make_unique<Server>(macID, macName, [this](const std::string& id) {
        lookups.push_back(id);
        return std::optional<Key256>(secret);
      });
      // Only the hello is needed, so the client is dropped at once. Its mode is overwritten below,
      // which lets a resuming phone serve for both modes.
      auto hello = resumingPhone()->start();
      std::get<HandshakeMessage::ClientHello>(hello.value).hello.version = version;
      std::get<HandshakeMessage::ClientHello>(hello.value).hello.mode = mode;
      EXPECT_EQ(kinds(accept(hello)), (Kinds{"send(reject:versionMismatch)", "finish"}));
      EXPECT_TRUE(lookups.empty());
      EXPECT_TRUE(server->isFinished());
    }
  }
}

TEST_F(ServerHandshakeTest, AnUnknownDeviceIsRejectedAfterOneLookup) {
  // The server already exists, but its lookup reads the map live and now finds nothing.
  secrets.clear();
  EXPECT_EQ(kinds(accept(resumingPhone()->start())),
            (Kinds{"send(reject:unknownDevice)", "finish"}));
  EXPECT_EQ(lookups, std::vector<std::string>{deviceID});
  EXPECT_TRUE(server->isFinished());
}

TEST_F(ServerHandshakeTest, APhoneKeyOfAnotherLengthFailsBeforeTheLookup) {
  // Empty, one byte short and one byte long. The resize cuts the 32-byte key to 31 or adds a
  // single 0x09 to make 33.
  for (const std::size_t length : {0u, 31u, 33u}) {
    for (const auto mode : {ClientHello::Mode::resume, ClientHello::Mode::pair}) {
      SCOPED_TRACE(length);
      server = std::make_unique<Server>(macID, macName, [this](const std::string& id) {
        lookups.push_back(id);
        return std::optional<Key256>(secret);
      });
      auto hello = resumingPhone()->start();
      auto& payload = std::get<HandshakeMessage::ClientHello>(hello.value).hello;
      payload.key.resize(length, 0x09);
      payload.mode = mode;
      // A malformed key comes back as an error from receive, so unlike a version mismatch it gives
      // no reject message to send.
      EXPECT_EQ(server->receive(hello).error(), VorelCryptoError::invalidKey);
      EXPECT_TRUE(lookups.empty());
    }
  }
}

// Each situation accepts exactly one kind of message; every other kind, including every
// message only the host sends, is unexpected there.
TEST_F(ServerHandshakeTest, EverySituationRefusesTheMessagesItDoesNotAccept) {
  enum class Situation { fresh, awaitingFinish, awaitingPairNonce, awaitingConfirmations };
  struct Case {
    Situation situation;
    std::size_t accepted;  // index into oneMessageOfEachKind()
    const char* name;
  };
  // These indexes rest on the order of oneMessageOfEachKind(). If that order changes, the loop
  // skips the wrong message and tests the accepted one.
  const Case cases[] = {
      {Situation::fresh, 0, "fresh"},
      {Situation::awaitingFinish, 2, "awaiting clientFinish"},
      {Situation::awaitingPairNonce, 4, "awaiting pairNonce"},
      {Situation::awaitingConfirmations, 6, "awaiting confirmations"},
  };
  const auto messages = testing::oneMessageOfEachKind();
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i == c.accepted) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + describe(messages[i]));
      // A new server for each message, so that no state carries over from one refusal to the next.
      server =
          std::make_unique<Server>(macID, macName, [this](const std::string&) { return secret; });
      auto client = c.situation == Situation::awaitingFinish ? resumingPhone() : pairingPhone();
      // A hello alone leads to awaitingFinish or awaitingPairNonce, depending on the client's
      // mode. Only awaitingConfirmations needs a second round, in which the phone's nonce is
      // delivered.
      if (c.situation != Situation::fresh) {
        auto events = accept(client->start());
        if (c.situation == Situation::awaitingConfirmations) {
          auto phoneEvents = handled(*client, sent(events, 0));
          accept(sent(phoneEvents, 0));
        }
      }
      EXPECT_EQ(server->receive(messages[i]).error(), HandshakeError::unexpectedMessage);
      // An unexpected message is refused without ending the handshake.
      EXPECT_FALSE(server->isFinished());
    }
  }
}

TEST_F(ServerHandshakeTest, EveryMessageFailsOnceTheHandshakeHasEnded) {
  const auto messages = testing::oneMessageOfEachKind();
  // Run after each kind of ending. Messages get an error, while a late answer from the user gives
  // an empty event list.
  auto expectEnded = [&](const char* how) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(server->isFinished());
    for (const auto& message : messages) {
      EXPECT_EQ(server->receive(message).error(), HandshakeError::unexpectedMessage)
          << describe(message);
    }
    EXPECT_TRUE(server->approve(true).empty());
    EXPECT_TRUE(server->approve(false).empty());
  };
  auto newServer = [&] {
    // The inner lambda captures only this, so it doesn't depend on the locals of newServer.
    server = std::make_unique<Server>(macID, macName, [this](const std::string& id) {
      auto found = secrets.find(id);
      return found == secrets.end() ? std::nullopt : std::optional<Key256>(found->second);
    });
  };

  newServer();
  auto client = resumingPhone();
  auto phoneEvents = handled(*client, sent(accept(client->start()), 0));
  ASSERT_EQ(kinds(accept(sent(phoneEvents, 0))), Kinds{"established"});
  expectEnded("established");

  newServer();
  // The order of the three parts matters: the resume above needs the stored secret, this part
  // needs it gone, and the pairing below works without it.
  secrets.clear();
  ASSERT_EQ(kinds(accept(resumingPhone()->start())),
            (Kinds{"send(reject:unknownDevice)", "finish"}));
  expectEnded("rejected");

  newServer();
  auto p = pairUntilCodesShown();
  EXPECT_TRUE(server->approve(true).empty());
  ASSERT_EQ(kinds(accept(p.pairConfirm)), (Kinds{"send(pairAccepted)", "paired", "finish"}));
  expectEnded("paired");
}

TEST_F(ServerHandshakeTest, AClientFinishThatIsNotTheClientProofOfThisTranscriptFails) {
  auto client = resumingPhone();
  // A copy, because the list returned by accept is gone at the end of this statement and hello
  // refers into the message below.
  const auto serverHello = sent(accept(client->start()), 0);
  const auto& hello = *serverHello.as<HandshakeMessage::ServerHello>();
  const Bytes good =
      sent(handled(*client, serverHello), 0).as<HandshakeMessage::ClientFinish>()->proof;
  Bytes flipped = good;
  flipped[17] ^= 0x01;
  Bytes truncated(good.begin(), good.end() - 1);
  // The label and transcript are the right ones and only the secret differs, so this case fails on
  // the secret alone.
  const Bytes otherSecret =
      toBytes(crypto::makeProof(crypto::clientProofLabel, testing::filledKey(0x5F),
                                crypto::makeTranscript(deviceID, macID, phoneKey.publicKey(),
                                                       hello.key, helloNonce, hello.nonce)));
  // The host's proof covers the same secret and transcript but was made under the server label, so
  // it can't stand in for the client's.
  const std::pair<const char*, Bytes> proofs[] = {
      {"one bit changed", flipped},
      {"one byte short", truncated},
      {"empty", {}},
      {"the host's own proof sent back", hello.proof},
      {"made with another secret", otherSecret},
  };
  // All proofs go to the same server: a bad one leaves the handshake open, so each is judged in
  // the same state.
  for (const auto& [name, proof] : proofs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server->receive(HandshakeMessage::clientFinish(proof)).error(),
              HandshakeError::badProof);
    EXPECT_FALSE(server->isFinished());
  }
}

// The secret is read at the hello; a phone that holds its proof back while the user removes
// it (or pairs it anew) must not get in on the secret read before.
TEST_F(ServerHandshakeTest, AProofIsRefusedWhenTheStoredPairingChangedSinceTheHello) {
  struct Case {
    const char* name;
    // nullopt means that the pairing was removed and nothing replaced it.
    std::optional<Key256> storedAtProof;
  };
  const Case cases[] = {
      {"removed", std::nullopt},
      {"paired anew", testing::filledKey(0x5F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, since the previous one removed or replaced the entry.
    secrets = {{deviceID, secret}};
    lookups.clear();
    server = std::make_unique<Server>(macID, macName, [this](const std::string& id) {
      lookups.push_back(id);
      auto found = secrets.find(id);
      return found == secrets.end() ? std::nullopt : std::optional<Key256>(found->second);
    });
    auto client = resumingPhone();
    auto phoneEvents = handled(*client, sent(accept(client->start()), 0));
    // The phone already counts itself as established here, although the host goes on to refuse it.
    ASSERT_EQ(kinds(phoneEvents), (Kinds{"send(clientFinish)", "established"}));

    // The erase must come first, because emplace leaves an existing entry unchanged.
    secrets.erase(deviceID);
    if (c.storedAtProof) secrets.emplace(deviceID, *c.storedAtProof);
    // The proof is correct for the secret read at the hello, so this refusal comes from the second
    // lookup.
    EXPECT_EQ(kinds(accept(sent(phoneEvents, 0))), (Kinds{"send(reject:unknownDevice)", "finish"}));
    EXPECT_EQ(lookups, (std::vector<std::string>{deviceID, deviceID}));
    EXPECT_TRUE(server->isFinished());
  }
}

TEST_F(ServerHandshakeTest, APairingNonceThatRepeatsTheHelloNonceIsAProtocolError) {
  // Must precede pairingPhone(), which hands the nonce to the client.
  pairingNonce = helloNonce;
  auto client = pairingPhone();
  auto events = accept(client->start());
  // The host still commits, because it can't compare the nonces until the second one arrives.
  ASSERT_EQ(kinds(events), Kinds{"send(pairCommit)"});
  auto phoneEvents = handled(*client, sent(events, 0));
  ASSERT_EQ(kinds(phoneEvents), Kinds{"send(pairNonce)"});
  ASSERT_EQ(sent(phoneEvents, 0).as<HandshakeMessage::PairNonce>()->nonce, helloNonce);
  // No code is shown and nothing is asked of the user.
  EXPECT_EQ(kinds(accept(sent(phoneEvents, 0))), (Kinds{"send(reject:protocolError)", "finish"}));
  EXPECT_TRUE(server->isFinished());
  EXPECT_TRUE(server->approve(true).empty());
}

TEST_F(ServerHandshakeTest, PairConfirmMustProveTheNewSecretAndCountsOnce) {
  auto p = pairUntilCodesShown();
  Bytes wrong = p.pairConfirm.as<HandshakeMessage::PairConfirm>()->proof;
  wrong[0] ^= 0x80;
  // A wrong proof neither counts as the phone's confirmation nor ends the pairing; the right one
  // is still accepted next.
  EXPECT_EQ(server->receive(HandshakeMessage::pairConfirm(wrong)).error(),
            HandshakeError::badProof);
  EXPECT_EQ(kinds(accept(p.pairConfirm)), Kinds{});
  // The confirmation has been taken, so a repeat is refused even though its proof is correct.
  EXPECT_EQ(server->receive(p.pairConfirm).error(), HandshakeError::unexpectedMessage);
  EXPECT_EQ(kinds(server->approve(true)), (Kinds{"send(pairAccepted)", "paired", "finish"}));
}

TEST_F(ServerHandshakeTest, ADeclineRejectsTheDeviceAndLaterAnswersChangeNothing) {
  for (const bool phoneConfirmedFirst : {true, false}) {
    SCOPED_TRACE(phoneConfirmedFirst ? "after the phone confirmed" : "before the phone confirmed");
    server =
        std::make_unique<Server>(macID, macName, [](const std::string&) { return std::nullopt; });
    auto p = pairUntilCodesShown();
    if (phoneConfirmedFirst) {
      EXPECT_EQ(kinds(accept(p.pairConfirm)), Kinds{});
    }
    // A decline ends the pairing at once, whether or not the phone has confirmed. An approval has
    // to wait for that confirmation.
    EXPECT_EQ(kinds(server->approve(false)), (Kinds{"send(reject:denied)", "finish"}));
    EXPECT_TRUE(server->approve(true).empty());
    EXPECT_TRUE(server->approve(false).empty());
    // In the second round this is the first delivery of pairConfirm, and it is refused because the
    // handshake has ended.
    EXPECT_EQ(server->receive(p.pairConfirm).error(), HandshakeError::unexpectedMessage);
  }
}

TEST_F(ServerHandshakeTest, AnAnswerBeforeThePairNonceIsIgnored) {
  auto client = pairingPhone();
  EXPECT_TRUE(server->approve(true).empty());  // before any hello
  auto events = accept(client->start());
  // Both answers are tried, since each would leave its own trace: a recorded decline would end the
  // pairing, and a recorded approval would complete it at pairConfirm.
  EXPECT_TRUE(server->approve(false).empty());
  EXPECT_TRUE(server->approve(true).empty());
  EXPECT_FALSE(server->isFinished());

  // Neither answer was recorded: the phone's confirmation alone finishes nothing.
  auto phoneEvents = handled(*client, sent(events, 0));
  events = accept(sent(phoneEvents, 0));
  handled(*client, sent(events, 0));
  EXPECT_EQ(kinds(accept(sent(client->confirm().value(), 0))), Kinds{});
  // The answer given after the code was shown is the one that counts, despite the earlier decline.
  EXPECT_EQ(kinds(server->approve(true)), (Kinds{"send(pairAccepted)", "paired", "finish"}));
}

TEST_F(ServerHandshakeTest, PhoneNoncesOfAnyLengthAreAccepted) {
  // The two nonces of a pairing differ (the same nonce twice is refused, see above).
  const std::pair<std::size_t, std::size_t> lengths[] = {{0, 1}, {1, 0}, {1, 1}, {1000, 1000}};
  for (const auto& [helloLength, pairingLength] : lengths) {
    SCOPED_TRACE(::testing::Message() << helloLength << ", " << pairingLength);
    // Set before either client of this round is built; the resume and the pairing below both use
    // them.
    helloNonce = Bytes(helloLength, 0x0C);
    pairingNonce = Bytes(pairingLength, 0x0D);

    server =
        std::make_unique<Server>(macID, macName, [this](const std::string&) { return secret; });
    auto client = resumingPhone();
    auto phoneEvents = handled(*client, sent(accept(client->start()), 0));
    ASSERT_EQ(kinds(phoneEvents), (Kinds{"send(clientFinish)", "established"}));
    EXPECT_EQ(kinds(accept(sent(phoneEvents, 0))), Kinds{"established"});

    server =
        std::make_unique<Server>(macID, macName, [](const std::string&) { return std::nullopt; });
    auto p = pairUntilCodesShown();
    // Equal codes show that both ends fed nonces of these lengths into the code in the same way.
    EXPECT_EQ(p.hostCode, p.phoneCode);
    EXPECT_TRUE(server->approve(true).empty());
    EXPECT_EQ(kinds(accept(p.pairConfirm)), (Kinds{"send(pairAccepted)", "paired", "finish"}));
  }
}

// A phone key of the right length that is a low-order point parses, but the agreement
// yields no secret; that failure reaches the caller.
TEST_F(ServerHandshakeTest, AFailedKeyAgreementIsPassedOn) {
  auto hello = pairingPhone()->start();
  std::get<HandshakeMessage::ClientHello>(hello.value).hello.key = Bytes(32, 0);
  // The hello is answered as usual, because a key of 32 bytes passes the length check.
  EXPECT_EQ(kinds(accept(hello)), Kinds{"send(pairCommit)"});
  // The failure appears only at this step. The message is built by hand because the client was
  // dropped after its hello.
  EXPECT_EQ(server->receive(HandshakeMessage::pairNonce(pairingNonce)).error(),
            CipherError::keyAgreementFailed);
}

}  // namespace
}  // namespace tapdeck
