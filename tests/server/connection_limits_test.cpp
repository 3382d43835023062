// What an unpaired peer on the network can make the host hold: frame sizes before and after
// the handshake, the device name, and the number of connections still in the handshake.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/server_fixture.hpp"
#include "server/server_session.hpp"
#include "support/log_capture.hpp"
#include "transport/x25519.hpp"

namespace tapdeck::testing {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The length in front of a frame, four bytes with the highest first: 1000 becomes 00 00 03 E8.
Bytes header(std::uint32_t length) {
  return Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The phone's end of a connection, written byte by byte and read to its end.
class RawPeer : public std::enable_shared_from_this<RawPeer> {
 public:
  // Reading starts here and not in a constructor, because weak_from_this gives an empty pointer
  // until a shared_ptr owns the object, and the callback would then drop all data.
  static std::shared_ptr<RawPeer> connect(MemoryListener& listener, SerialQueue& queue) {
    auto peer = std::make_shared<RawPeer>();
    peer->transport_ = listener.connect(queue);
    peer->transport_->start();
    peer->read();
    return peer;
  }

  // Sends the bytes as they are, without adding a length, so a test can announce one length and
  // send another.
  void send(const Bytes& bytes) { transport_->send(bytes, nullptr); }

  const Bytes& received() const { return received_; }
  bool ended() const { return ended_; }

 private:
  void read() {
    transport_->receive(
        1, [weak = weak_from_this()](Bytes data, bool isComplete, std::error_code error) {
          // The pending receive holds only a weak pointer. A strong one would let the transport
          // and the peer keep each other alive.
          auto self = weak.lock();
          if (!self) return;
          // Stored before the end is checked, because the last call may bring data together with
          // the end.
          self->received_.insert(self->received_.end(), data.begin(), data.end());
          if (isComplete || error || data.empty()) {
            self->ended_ = true;
            return;
          }
          // Each receive delivers once, so the next one is asked for here until the connection
          // ends.
          self->read();
        });
  }

  std::shared_ptr<MemoryTransport> transport_;
  Bytes received_;
  bool ended_ = false;
};

class ConnectionLimitsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    startServer();
    // Forgets what starting the server reported, so the tests can compare exact numbers of
    // reports.
    delegate->clear();
  }

  // A resume hello from a known phone, as the phone would encode it.
  Bytes knownPhoneHello() {
    // Stored under the same ID that the hello carries, which is what makes this phone a known one.
    secrets["phone-1"] = randomKey();
    const auto key = X25519KeyPair::generate().publicKey();
    ClientHello hello;
    hello.deviceID = "phone-1";
    hello.deviceName = "Test Phone";
    hello.key = Bytes(key.begin(), key.end());
    hello.nonce = Bytes(32, 7);
    return HandshakeMessage::clientHello(hello).encoded().value();
  }

  // A phone that connects and then holds back all its handshake messages, so its connection stays
  // unauthenticated for as long as the test wants.
  std::shared_ptr<TestPhone> silentPhone(const std::string& address) {
    return connectPhone({.deviceID = "phone-x",
                         .deviceName = "Silent",
                         .mode = ClientHandshake::Pair{},
                         .beforeHandshakeSend = holdEveryMessage},
                        address);
  }

  // A new phone whose pairing question is with the user, who does not answer.
  std::shared_ptr<TestPhone> promptedPhone(const std::string& address) {
    return connectPhone({.deviceID = "phone-p", .deviceName = "Asking"}, address);
  }

  // One flag for each phone, in the order of the list, so a single comparison shows both which
  // connection was closed and that the others were not.
  static std::vector<bool> closedStates(const std::vector<std::shared_ptr<TestPhone>>& phones) {
    std::vector<bool> states;
    for (const auto& phone : phones) states.push_back(phone->record().closed.has_value());
    return states;
  }
};

TEST_F(ConnectionLimitsTest, HandshakeFramesAreLimitedBeforeTheirBodyIsRead) {
  const std::uint32_t limit = ServerSession::maxHandshakeFrameLength;
  Bytes padded = knownPhoneHello();
  // The padding brings the body to the limit while it still parses as the same hello, so the
  // answer depends on the length alone.
  padded.resize(limit, ' ');  // JSON may end in white space

  // A hello filling the limit exactly is answered.
  auto atLimit = RawPeer::connect(*factory->latest(), phoneQueue);
  atLimit->send(header(limit));
  atLimit->send(padded);
  clock.runUntilIdle();
  EXPECT_FALSE(atLimit->ended());
  // Skips the four length bytes in front of the reply.
  const auto reply = HandshakeMessage::decode(ByteView(atLimit->received()).subspan(4));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_TRUE(reply->as<HandshakeMessage::ServerHello>());

  // One byte more, or the largest frame there is, ends the connection on the header alone,
  // with no reply: no body follows.
  for (const std::uint32_t announced : {limit + 1, FramedConnection::maxFrameLength}) {
    SCOPED_TRACE(announced);
    auto over = RawPeer::connect(*factory->latest(), phoneQueue);
    over->send(header(announced));
    over->send(Bytes(1000, '['));
    clock.runUntilIdle();
    EXPECT_TRUE(over->ended());
    // An answer would also tell the peer something, so the connection has to end without a single
    // byte.
    EXPECT_TRUE(over->received().empty());
  }
}

TEST_F(ConnectionLimitsTest, ControlMessagesAreLimitedAfterTheHandshake) {
  const std::string prefix = R"({"text":{"_0":")";
  const std::string suffix = R"("}})";
  const std::size_t limit = ServerSession::maxControlMessageLength;
  // The letters fill what prefix and suffix leave over, so the whole message, and not just its
  // text, is exactly as long as the limit.
  const std::string atLimit =
      prefix + std::string(limit - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(atLimit.size(), limit);

  auto phone = resumedPhone("phone-1");
  phone->sendPlaintext(bytesOf(atLimit));
  clock.runUntilIdle();
  ASSERT_EQ(delegate->ofKind(Report::Kind::receive).size(), 1u);
  EXPECT_FALSE(phone->record().closed);

  // Puts one more letter into the same message. It is still valid JSON, now of limit + 1 bytes, so
  // only its length can be the reason for closing.
  phone->sendPlaintext(bytesOf(prefix + "b" + atLimit.substr(prefix.size())));
  clock.runUntilIdle();
  EXPECT_TRUE(phone->record().closed);
  // Still the one report from before: the message that was too long never reached the delegate.
  EXPECT_EQ(delegate->ofKind(Report::Kind::receive).size(), 1u);
  EXPECT_EQ(delegate->ofKind(Report::Kind::disconnect).size(), 1u);
}

TEST_F(ConnectionLimitsTest, OverlongDeviceNamesAreRefusedWithoutReply) {
  const std::size_t limit = ServerHandshake::maxDeviceNameLength;
  struct Case {
    const char* name;
    std::string deviceName;
    bool answered;
  };
  std::string twoByteNames;  // "é" is two bytes of UTF-8: the limit counts bytes
  // Half as many characters as the limit fill it exactly, at two bytes each. If characters were
  // counted, the name with one more letter would wrongly pass.
  for (std::size_t i = 0; i < limit / 2; ++i) twoByteNames += "\xc3\xa9";
  const std::vector<Case> cases{
      {"at the limit", std::string(limit, 'n'), true},
      {"at the limit in two-byte characters", twoByteNames, true},
      {"one byte over", std::string(limit + 1, 'n'), false},
      {"one character over", twoByteNames + "a", false},
      {"megabytes", std::string(7 << 20, 'n'), false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Holding back the client's finish stops an accepted phone right after the server's reply, so
    // its connection is still open when the checks run.
    auto phone = connectPhone({.deviceID = "phone-n",
                               .deviceName = test.deviceName,
                               .mode = ClientHandshake::Pair{},
                               .beforeHandshakeSend = holdClientFinish});
    clock.runUntilIdle();
    EXPECT_EQ(phone->record().frames.empty(), !test.answered);
    EXPECT_EQ(phone->record().closed.has_value(), !test.answered);
    // Closed before the next case, so that connections left in the handshake do not add up towards
    // the limits on their number.
    phone->close();
    clock.runUntilIdle();
  }
}

TEST_F(ConnectionLimitsTest, TheOldestUnauthenticatedConnectionMakesRoom) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;  // of the connections already open, oldest first
    std::string newcomer;
    std::size_t closedIndex;  // the one closed for the newcomer
  };
  const std::size_t perAddress = RemoteServer::maxUnauthenticatedPerAddress;
  const std::size_t total = RemoteServer::maxUnauthenticated;
  std::vector<std::string> crowd;  // the total limit from many addresses, none at its own
  for (std::size_t i = 0; i < total; ++i) crowd.push_back("10.0.0." + std::to_string(i % 8));
  std::vector<std::string> oneAddressFull(perAddress, "10.0.0.1");
  // Puts a connection from another address first, as the oldest of all. The expected index 1 then
  // shows that the limit for one address closes the oldest of that address and leaves index 0
  // alone.
  oneAddressFull.insert(oneAddressFull.begin(), "10.0.0.2");
  const std::vector<Case> cases{
      {"per address: the oldest of that address", oneAddressFull, "10.0.0.1", 1},
      {"in all: the oldest of all", crowd, "10.0.0.99", 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::shared_ptr<TestPhone>> phones;
    for (const auto& address : test.addresses) phones.push_back(silentPhone(address));
    clock.runUntilIdle();
    // Reaching a limit closes nobody yet. Only the connection after that does.
    EXPECT_EQ(closedStates(phones), std::vector<bool>(phones.size(), false));

    // The newcomer is an honest phone that gets through.
    secrets["phone-1"] = randomKey();
    auto honest =
        connectPhone({"phone-1", "Test Phone", ClientHandshake::Resume{macID, secrets["phone-1"]}},
                     test.newcomer);
    clock.runUntilIdle();
    EXPECT_TRUE(honest->record().established);
    EXPECT_FALSE(honest->record().closed);
    std::vector<bool> expected(phones.size(), false);
    expected[test.closedIndex] = true;
    EXPECT_EQ(closedStates(phones), expected);

    // Authenticated, it no longer counts: the next one closes nobody.
    auto next = silentPhone(test.newcomer);
    // One old connection was closed and the honest phone is authenticated, so this one just fills
    // the limit again. If the honest phone still counted, another would be closed here.
    clock.runUntilIdle();
    EXPECT_EQ(closedStates(phones), expected);
    EXPECT_FALSE(next->record().closed);
    // The next case counts from zero, so everything this one opened has to be gone first.
    for (const auto& phone : phones) phone->close();
    honest->close();
    next->close();
    clock.runUntilIdle();
  }
}

TEST_F(ConnectionLimitsTest, AConnectionWhosePairingIsWithTheUserIsKept) {
  const std::string address = "10.0.0.1";
  const std::size_t perAddress = RemoteServer::maxUnauthenticatedPerAddress;
  auto asking = promptedPhone(address);
  clock.runUntilIdle();
  ASSERT_EQ(delegate->ofKind(Report::Kind::requestPairing).size(), 1u);
  std::vector<std::shared_ptr<TestPhone>> silent;
  // Together with the asking phone this makes one connection more than the address may have. The
  // asking phone is the oldest, yet the first silent one has to go in its place.
  for (std::size_t i = 1; i <= perAddress; ++i) silent.push_back(silentPhone(address));
  clock.runUntilIdle();
  EXPECT_FALSE(asking->record().closed);
  EXPECT_TRUE(silent[0]->record().closed);
  // Closing the connection would also have withdrawn the question the user is looking at.
  EXPECT_TRUE(delegate->ofKind(Report::Kind::withdrawPairing).empty());

  // With only questions in the way, the newcomer is the one refused.
  for (const auto& phone : silent) phone->close();
  clock.runUntilIdle();
  std::vector<std::shared_ptr<TestPhone>> prompts{asking};
  // Starts at 1 because the first asking phone is still connected and takes one of the places.
  for (std::size_t i = 1; i < perAddress; ++i) prompts.push_back(promptedPhone(address));
  clock.runUntilIdle();
  ASSERT_EQ(delegate->ofKind(Report::Kind::requestPairing).size(), perAddress);
  auto refused = silentPhone(address);
  clock.runUntilIdle();
  EXPECT_TRUE(refused->record().closed);
  EXPECT_EQ(closedStates(prompts), std::vector<bool>(prompts.size(), false));
  EXPECT_TRUE(delegate->ofKind(Report::Kind::withdrawPairing).empty());
}

// A peer that opens connection after connection cannot fill the log: one line for the
// first connection closed or refused, then one count a minute.
TEST_F(ConnectionLimitsTest, RefusedAndClosedConnectionsAreCountedInTheLog) {
  const std::string address = "10.0.0.1";
  const std::size_t perAddress = RemoteServer::maxUnauthenticatedPerAddress;
  // Attached after the server has started and before any phone connects, so it sees each line the
  // connections cause.
  LogCapture log("server");
  std::vector<std::shared_ptr<TestPhone>> phones;
  // The connections past the limit each close an older one, which makes 40 closings: the first
  // gets its own line and 39 are left to count.
  for (std::size_t i = 0; i < perAddress + 40; ++i) phones.push_back(silentPhone(address));
  clock.runUntilIdle();
  // Frees the places, so that the asking phones below can take all of them.
  for (const auto& phone : phones) phone->close();
  clock.runUntilIdle();

  std::vector<std::shared_ptr<TestPhone>> prompts;
  for (std::size_t i = 0; i < perAddress; ++i) prompts.push_back(promptedPhone(address));
  clock.runUntilIdle();
  ASSERT_EQ(delegate->ofKind(Report::Kind::requestPairing).size(), perAddress);
  // All places are held by questions to the user, so these 25 are refused: one line at once and 24
  // to count.
  for (int i = 0; i < 25; ++i) phones.push_back(silentPhone(address));
  clock.runUntilIdle();

  const std::string closed = "connection from 10.0.0.1 closed for a newer one";
  const std::string refused = "connection from 10.0.0.1 refused";
  EXPECT_EQ(log.linesWith(closed), 1) << log.text();
  EXPECT_EQ(log.linesWith(refused), 1) << log.text();
  clock.advance(AddressLogSummary::interval);
  EXPECT_EQ(
      log.linesWith(closed + ": too many unauthenticated connections (39 more in the last 60 s)"),
      1)
      << log.text();
  EXPECT_EQ(
      log.linesWith(refused + ": too many waiting for pairing approval (24 more in the last 60 s)"),
      1)
      << log.text();
  // Closings and refusals are counted apart although the address is the same, so each gives one
  // first line and one count.
  EXPECT_EQ(log.linesWith("connection from"), 4) << log.text();
}

}  // namespace
}  // namespace tapdeck::testing
