/*
 * Runs a phone-side and a host-side handshake against each other in memory: each message that one
 * end emits is handed straight to the other, and its keys, nonces and proofs are compared with
 * fixed bytes. Resume starts from a secret both ends already hold and finishes by comparing sealed
 * channel records. Pair starts without one and finishes when both ends report the same new secret.
 * At each step kinds() checks the whole event list before an event is picked by index, because the
 * index and type used must match that list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transport/client_handshake.hpp"
#include "transport/handshake_test_support.hpp"
#include "transport/hex.hpp"
#include "transport/secure_channel.hpp"
#include "transport/server_handshake.hpp"

// Both handshakes with every random value fixed, checked against bytes a phone built
// elsewhere would compute. The expected values were computed once, outside this code base, by
// handshake_known_answers.py beside this file: the documented key schedule and the ten label
// texts with the Python `cryptography` package (X25519, HKDF-SHA256) and hashlib/hmac. A change
// that alters any of them breaks every paired phone.

namespace tapdeck {
namespace {

using testing::eventAt;
using testing::fromHex;
using testing::Kinds;
using testing::kinds;
using testing::toBytes;
using Server = ServerHandshake;
using Client = ClientHandshake;

// 32 bytes counting up from first: first, first + 1, ...
Bytes counting(std::uint8_t first) {
  // The ranges used in this file start at 0x00, 0x20, 0x40, 0x60, 0x80 and 0xA0. Each is 32 bytes
  // long, so counting(0x40) ends at 0x5F and no two inputs share a byte. Swapping two of them
  // therefore changes the derived values.
  Bytes out(32);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

Key256 keyOf(const Bytes& bytes) { return Key256::fromBytes(bytes).value(); }

// The public half of the phone's private key counting(0x00), compared with the key in its first
// message.
const char* const phonePublicHex =
    "8f40c5adb68f25624ae5b214ea767a6ec94d829d3d7b5e1ad1ba6f3e2138285f";
// The public half of the host's private key counting(0x20), expected in both serverHello and
// pairCommit.
const char* const macPublicHex = "358072d6365880d1aeea329adf9121383851ed21a28e3b75e965d0d2cd166254";

class HandshakeKnownAnswer : public ::testing::Test {
 protected:
  // The values must stay declared above server, since members are initialised in declaration order
  // and server's initialiser reads macID, macName and macNonce.
  const std::string macID = "M9-host";
  const std::string macName = "Studio";
  const std::string deviceID = "A1-phone";
  const std::string deviceName = "Ana's phone";
  const Bytes phoneNonce = counting(0x40);
  const Bytes pairNonce = counting(0x60);
  const Bytes macNonce = counting(0x80);
  const Key256 storedSecret = keyOf(counting(0xA0));

  // A new fixture object is built for each test, so each one begins with a server that has
  // received nothing.
  Server server{macID, macName,
                [this](const std::string& id) {
                  // Only deviceID has a stored secret. The explicit optional gives both branches
                  // of the conditional a common type with nullopt.
                  return id == deviceID ? std::optional<Key256>(storedSecret) : std::nullopt;
                },
                X25519KeyPair::fromPrivateKey(keyOf(counting(0x20))), macNonce};

  // Builds a new client on each call, with the same key pair and nonces in either mode, so only
  // the mode and its contents differ between the tests.
  Client phone(Client::Mode mode) {
    return Client(deviceID, deviceName, std::move(mode),
                  X25519KeyPair::fromPrivateKey(keyOf(counting(0x00))), phoneNonce, pairNonce);
  }

  // The result refers into events, so it is good only until that vector is reassigned. The tests
  // finish with serverHello and commit before they store the next hostEvents.
  static const HandshakeMessage& sent(const std::vector<Server::Event>& events, std::size_t i) {
    return eventAt<Server::Send>(events, i).message;
  }
  static const HandshakeMessage& sent(const std::vector<Client::Event>& events, std::size_t i) {
    return eventAt<Client::Send>(events, i).message;
  }
};

TEST_F(HandshakeKnownAnswer, Resume) {
  Client client = phone(Client::Resume{macID, storedSecret});
  const HandshakeMessage hello = client.start();
  EXPECT_EQ(hello.as<HandshakeMessage::ClientHello>()->hello.key, fromHex(phonePublicHex));

  auto hostEvents = server.receive(hello).value();
  ASSERT_EQ(kinds(hostEvents), Kinds{"send(serverHello)"});
  const auto& serverHello = *sent(hostEvents, 0).as<HandshakeMessage::ServerHello>();
  EXPECT_EQ(serverHello.key, fromHex(macPublicHex));
  EXPECT_EQ(serverHello.nonce, macNonce);
  EXPECT_EQ(serverHello.proof,
            fromHex("738f9a6663a9d8068888c6ac78538ea00c9c4b91754e7c3b428ab2251d1fc934"));

  // One serverHello yields two events: the phone has its channel as soon as it has produced its
  // own proof, without waiting for an answer. The indexes 0 and 1 below rely on this order.
  auto phoneEvents = client.receive(sent(hostEvents, 0)).value();
  ASSERT_EQ(kinds(phoneEvents), (Kinds{"send(clientFinish)", "established"}));
  EXPECT_EQ(sent(phoneEvents, 0).as<HandshakeMessage::ClientFinish>()->proof,
            fromHex("e2783479462d7f51c85c1f616278374375937a3ec1532eab13e9728b81f9da6b"));

  // The host is established only after clientFinish arrives, and sends nothing back.
  hostEvents = server.receive(sent(phoneEvents, 0)).value();
  ASSERT_EQ(kinds(hostEvents), Kinds{"established"});

  // The channel keys: reference channels keyed with the expected bytes seal exactly what the
  // two ends seal, and each end opens the reference's records.
  const Key256 c2s =
      keyOf(fromHex("532d2a09edb966ec327921d3b8ffa855f45e1786c15ca91f0ad9889d95c497c1"));
  const Key256 s2c =
      keyOf(fromHex("41225cd190a12798857729b47d25b34e64499f2061c6d765ebdec3c2675b8119"));
  // Both references reach through pointers held in the event lists, so hostEvents and phoneEvents
  // must not be reassigned while the channels are in use.
  SecureChannel& hostChannel = *eventAt<Server::Established>(hostEvents, 0).channel;
  SecureChannel& phoneChannel = *eventAt<Client::Established>(phoneEvents, 1).channel;
  struct Direction {
    const char* name;
    SecureChannel& sender;
    SecureChannel& receiver;
    // The key that sender seals with and receiver opens with.
    Key256 key;
  };
  const Direction directions[] = {{"phone to host", phoneChannel, hostChannel, c2s},
                                  {"host to phone", hostChannel, phoneChannel, s2c}};
  const Bytes plaintext = testing::textBytes(R"({"ping":{}})");
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.name);
    // The same key is given for both directions because this channel only seals, so the order of
    // the two arguments does not matter here.
    SecureChannel reference(d.key, d.key);
    const Bytes record = reference.seal(plaintext).value();
    // Each sender seals its first record here, as the new reference does, so like is compared with
    // like. Sealing anything earlier on these channels would upset that.
    EXPECT_EQ(d.sender.seal(plaintext).value(), record);
    const auto opened = d.receiver.open(record);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plaintext);
  }
}

TEST_F(HandshakeKnownAnswer, Pair) {
  Client client = phone(Client::Pair{});
  auto hostEvents = server.receive(client.start()).value();
  ASSERT_EQ(kinds(hostEvents), Kinds{"send(pairCommit)"});
  // The host sends only a commitment at this point. Its nonce follows in pairReveal, after the
  // phone's nonce has arrived, so the host's choice is fixed before it knows the phone's.
  const auto& commit = *sent(hostEvents, 0).as<HandshakeMessage::PairCommit>();
  EXPECT_EQ(commit.key, fromHex(macPublicHex));
  EXPECT_EQ(commit.commitment,
            fromHex("7ee69c1a026f55f3210b6d2267f59dedb4fc21392e2eaa8f6ac06992ed8e4de9"));

  auto phoneEvents = client.receive(sent(hostEvents, 0)).value();
  ASSERT_EQ(kinds(phoneEvents), Kinds{"send(pairNonce)"});
  EXPECT_EQ(sent(phoneEvents, 0).as<HandshakeMessage::PairNonce>()->nonce, pairNonce);

  hostEvents = server.receive(sent(phoneEvents, 0)).value();
  // With both nonces known the host can already give the code, before the phone has seen the
  // reveal.
  ASSERT_EQ(kinds(hostEvents), (Kinds{"send(pairReveal)", "approvePairing"}));
  EXPECT_EQ(sent(hostEvents, 0).as<HandshakeMessage::PairReveal>()->nonce, macNonce);
  EXPECT_EQ(eventAt<Server::ApprovePairing>(hostEvents, 1).code, "798032");

  phoneEvents = client.receive(sent(hostEvents, 0)).value();
  // The phone reaches the same six digits by its own calculation and sends nothing more until
  // confirm() is called.
  ASSERT_EQ(kinds(phoneEvents), Kinds{"showCode"});
  EXPECT_EQ(eventAt<Client::ShowCode>(phoneEvents, 0).code, "798032");

  phoneEvents = client.confirm().value();
  ASSERT_EQ(kinds(phoneEvents), Kinds{"send(pairConfirm)"});
  EXPECT_EQ(sent(phoneEvents, 0).as<HandshakeMessage::PairConfirm>()->proof,
            fromHex("66073b281fd5ab8c42b0d6fd12e1b4a598c3819f438672c513e9c53a9d2d0415"));
  // The phone's confirmation alone produces no event: pairing still waits for approve().
  EXPECT_EQ(kinds(server.receive(sent(phoneEvents, 0)).value()), Kinds{});

  // The confirmation is already in, so approval completes the host's side at once, and the
  // accepting message comes before the paired event.
  hostEvents = server.approve(true);
  ASSERT_EQ(kinds(hostEvents), (Kinds{"send(pairAccepted)", "paired", "finish"}));
  EXPECT_EQ(sent(hostEvents, 0).as<HandshakeMessage::PairAccepted>()->proof,
            fromHex("ac6bba3a5503a76d8e2ea96a42d35b3c31bfa76d063e09d2867c271efa3d8865"));
  // Both ends must arrive at these bytes separately; the messages exchanged carry keys, nonces, a
  // commitment and proofs, not the secret.
  const Bytes pairingSecret =
      fromHex("759b629eaf62bc330d8963778198167163f150f3f3b1924566b0dd765f01e6c9");
  EXPECT_EQ(toBytes(eventAt<Server::Paired>(hostEvents, 1).secret.bytes()), pairingSecret);

  phoneEvents = client.receive(sent(hostEvents, 0)).value();
  // The phone reports the pairing only now, one message after the host did.
  ASSERT_EQ(kinds(phoneEvents), Kinds{"paired"});
  EXPECT_EQ(toBytes(eventAt<Client::Paired>(phoneEvents, 0).secret.bytes()), pairingSecret);
}

}  // namespace
}  // namespace tapdeck
