/*
 * Drives a FramedConnection through an in-memory transport pair, with the test writing raw bytes
 * at the other end. A frame is a four-byte big-endian length followed by that many payload bytes.
 * Both ends run on queues of one virtual clock, so a test acts, runs the clock until idle or
 * advances it, and then checks what the handlers recorded in frames, closes and waits. A default
 * error code in closes means an ending without an error. The backlog tests extend the same fixture
 * with a peer that stops accepting data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "transport/framed_connection.hpp"
#include "transport/memory_transport.hpp"

namespace tapdeck {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Big-endian by definition: most significant byte first.
Bytes header(std::uint32_t length) {
  Bytes out(4);
  // Fills from the last byte back: for 258 the remainder 2 goes into out[3], then 1 into out[2],
  // giving 00 00 01 02.
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length % 256);
    length /= 256;
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A FramedConnection on the "server" end of an in-memory pair; the test plays the peer
// with raw bytes on the other end. Both ends run on manual queues of one clock.
class FramedConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // A fresh pair and connection, dropping any earlier ones.
  void open() {
    // The old connection is released before the records are cleared, so tests that loop over cases
    // can call this again and start each one with empty records.
    connection.reset();
    frames.clear();
    closes.clear();
    waits.clear();
    readyCount = 0;
    auto [mine, theirs] = MemoryTransport::makePair(serverQueue, peerQueue);
    transport = mine;
    peer = theirs;
    connection = FramedConnection::create(transport);
    // The handlers are set before start() so that no event it leads to is missed.
    connection->onReady = [this] { ++readyCount; };
    connection->onWaiting = [this](std::error_code error) { waits.push_back(error); };
    connection->onFrame = [this](Bytes payload) { frames.push_back(std::move(payload)); };
    connection->onClose = [this](std::error_code error) { closes.push_back(error); };
    connection->start();  // the peer end is left to each test
    clock.runUntilIdle();
  }

  // Sends and then runs both queues dry, so a test can check the results on the next line.
  void peerSends(const Bytes& bytes) {
    peer->send(bytes, nullptr);
    clock.runUntilIdle();
  }

  // The queues are constructed from the clock, so it has to be declared before them; members are
  // also destroyed in reverse order, which lets the clock outlive the queues.
  VirtualClock clock;
  ManualQueue serverQueue{clock, "server"};
  ManualQueue peerQueue{clock, "peer"};
  std::shared_ptr<MemoryTransport> transport;
  std::shared_ptr<MemoryTransport> peer;
  std::shared_ptr<FramedConnection> connection;
  std::vector<Bytes> frames;
  std::vector<std::error_code> closes;
  std::vector<std::error_code> waits;
  int readyCount = 0;
};

TEST_F(FramedConnectionTest, DeliversFramesInOrderWhateverTheCuts) {
  const Bytes stream = concat({header(5), bytesOf("hello"), header(0), header(3), bytesOf("abc")});
  // The same stream in one piece, byte by byte, and cut inside headers and bodies.
  for (std::size_t cut : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{6}}) {
    SCOPED_TRACE(cut);
    frames.clear();
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      const std::size_t end = std::min(stream.size(), at + cut);
      peerSends(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // The zero-length frame must arrive as an empty payload in its place, not be skipped.
    EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("hello"), Bytes(), bytesOf("abc")}));
  }
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, LargestFrameIsAcceptedAndOneMoreByteIsRefusedUnread) {
  // The limit is 8 MiB, 8 x 1024 x 1024 = 8388608. The headers below spell the number out, so
  // changing the constant alone makes this test fail. The different last byte shows that the body
  // arrives to its end.
  Bytes body(FramedConnection::maxFrameLength, 0x5a);
  body.back() = 0x01;
  peerSends(concat({header(8'388'608), body}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], body);
  EXPECT_TRUE(closes.empty());

  // No body follows: the header alone must end the connection.
  peerSends(header(8'388'609));
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(closes, (std::vector<std::error_code>{FrameError::tooLarge}));
  EXPECT_TRUE(connection->closed());
  EXPECT_EQ(transport->state().kind, TransportState::Kind::cancelled);
}

TEST_F(FramedConnectionTest, ALoweredLimitRefusesLargerFramesUnreadAndMayBeRaisedAgain) {
  connection->setMaxPayloadLength(10);
  peerSends(concat({header(10), Bytes(10, 1)}));
  ASSERT_EQ(frames.size(), 1u);

  // The connection is already waiting for the next header when the limit changes, so the new value
  // must apply to that header.
  connection->setMaxPayloadLength(12);
  peerSends(concat({header(12), Bytes(12, 2)}));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(closes.empty());

  // Its body is on the way, but the header alone ends the connection.
  peerSends(concat({header(13), Bytes(13, 3)}));
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(closes, (std::vector<std::error_code>{FrameError::tooLarge}));

  // Never above the protocol's limit.
  connection->setMaxPayloadLength(UINT32_MAX);
  // The setter caps its argument: UINT32_MAX is stored as maxFrameLength.
  EXPECT_EQ(connection->maxPayloadLength(), FramedConnection::maxFrameLength);
}

TEST_F(FramedConnectionTest, AnAnnouncedLengthCostsNothingUntilTheBytesArrive) {
  // Announces 8 MiB but sends 1000 bytes. The buffer must grow with what arrives, or a peer could
  // make the connection reserve the full size with four bytes.
  peerSends(concat({header(FramedConnection::maxFrameLength), Bytes(1000, 7)}));
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(closes.empty());
  EXPECT_LT(transport->receiveBufferCapacity(), 64u * 1024);
}

// How the stream stops partway, and what the connection must report.
enum class Ending { peerEndsStream, shortRead };

// One way for the stream to stop: the bytes sent beforehand, who ends it, and the code that
// onClose must receive.
struct CutCase {
  const char* name;
  Bytes sent;
  Ending ending;
  std::error_code expected;
};

// A peer that ends its stream is reported without an error even partway through a frame, while a
// short read gives FrameError::truncated. In both cases the incomplete frame is dropped.
TEST_F(FramedConnectionTest, StreamCutShortEndsTheConnection) {
  const std::vector<CutCase> cases = {
      {"nothing sent, peer ends", {}, Ending::peerEndsStream, {}},
      {"mid-header, peer ends", Bytes{0, 0}, Ending::peerEndsStream, {}},
      {"mid-body, peer ends", concat({header(10), bytesOf("abc")}), Ending::peerEndsStream, {}},
      {"mid-header, short read", Bytes{0, 0, 1}, Ending::shortRead, FrameError::truncated},
      {"mid-body, short read", concat({header(10), bytesOf("abc")}), Ending::shortRead,
       FrameError::truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    // A complete frame goes ahead of the cut bytes to show that what arrived whole is still
    // delivered.
    peerSends(concat({header(2), bytesOf("ok"), c.sent}));
    if (c.ending == Ending::peerEndsStream) {
      peer->closeSending();
    } else {
      // The short read is produced at the connection's own end, whereas closeSending acts on the
      // peer's.
      transport->completeReadShort();
    }
    clock.runUntilIdle();
    EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("ok")}));
    EXPECT_EQ(closes, (std::vector<std::error_code>{c.expected}));
  }
}

TEST_F(FramedConnectionTest, CancelFromInsideOnFrameStopsDeliveryAndClosesOnce) {
  connection->onFrame = [this](Bytes payload) {
    frames.push_back(std::move(payload));
    connection->cancel();
  };
  // The three frames come in one send, so the later two may already be buffered when the handler
  // cancels; they must still not be delivered.
  peerSends(concat({header(1), bytesOf("a"), header(0), header(1), bytesOf("b")}));
  EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("a")}));
  EXPECT_EQ(closes, (std::vector<std::error_code>{std::error_code()}));
  // Closing also drops the handlers, and with them whatever they captured, even though cancel()
  // was called from inside onFrame.
  EXPECT_FALSE(connection->onFrame);
  EXPECT_FALSE(connection->onClose);
}

TEST_F(FramedConnectionTest, SendFramesEachPayloadInOneSend) {
  // The peer reads with a FramedConnection of its own: a second path to the payloads.
  auto reader = FramedConnection::create(peer);
  std::vector<Bytes> received;
  reader->onFrame = [&](Bytes payload) { received.push_back(std::move(payload)); };
  reader->start();
  clock.runUntilIdle();

  const std::vector<Bytes> payloads = {bytesOf("first"), Bytes(), Bytes(300, 0xee)};
  for (const auto& payload : payloads) connection->send(payload);
  clock.runUntilIdle();
  EXPECT_EQ(received, payloads);
  // Three payloads must make three sends, so header and payload travel together, and the empty
  // payload still sends its header.
  EXPECT_EQ(transport->sendCount(), payloads.size());
}

// Reads the raw bytes at the peer, since two FramedConnections could agree on a wrong layout. The
// length 258 is 0x0102, whose two different bytes reveal the byte order.
TEST_F(FramedConnectionTest, RawFrameLayoutIsLengthThenPayload) {
  connection->send(Bytes(258, 0x01));
  std::optional<Bytes> head;
  peer->receive(4, [&](Bytes data, bool, std::error_code) { head = std::move(data); });
  clock.runUntilIdle();
  EXPECT_EQ(head, (Bytes{0x00, 0x00, 0x01, 0x02}));
}

// A second cancel must not report another close, and the late payload must not reach the
// transport.
TEST_F(FramedConnectionTest, AfterTheCloseSendsAreDroppedAndCancelIsSilent) {
  connection->cancel();
  connection->cancel();
  connection->send(bytesOf("late"));
  clock.runUntilIdle();
  EXPECT_EQ(closes, (std::vector<std::error_code>{std::error_code()}));
  EXPECT_EQ(transport->sendCount(), 0u);
}

TEST_F(FramedConnectionTest, EndsAreReportedWithTheirCause) {
  const auto reset = std::make_error_code(std::errc::connection_reset);
  const auto pipe = std::make_error_code(std::errc::broken_pipe);
  struct Case {
    const char* name;
    std::function<void()> cause;
    std::error_code expected;
  };
  // The lambdas reach transport, peer and connection through the fixture, so each acts on the
  // objects that open() has just created, not on those present when the table was built.
  const std::vector<Case> cases = {
      {"network failure", [&] { transport->fail(reset); }, reset},
      {"failed send",
       [&] {
         transport->setSendError(pipe);
         connection->send(bytesOf("x"));
       },
       pipe},
      {"cancelled from outside", [&] { transport->cancel(); }, {}},
      {"peer cancelled", [&] { peer->cancel(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    c.cause();
    clock.runUntilIdle();
    EXPECT_EQ(closes, (std::vector<std::error_code>{c.expected}));
    EXPECT_TRUE(connection->closed());
  }
}

// Waiting is a passing state: it reaches onWaiting with its cause, and frames still arrive
// afterwards. The count stays at the one ready event from open().
TEST_F(FramedConnectionTest, WaitingIsReportedWithoutEndingTheConnection) {
  const auto down = std::make_error_code(std::errc::network_down);
  transport->enterWaiting(down);
  clock.runUntilIdle();
  peerSends(concat({header(2), bytesOf("hi")}));
  EXPECT_EQ(readyCount, 1);
  EXPECT_EQ(waits, (std::vector<std::error_code>{down}));
  EXPECT_FALSE(connection->closed());
  EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("hi")}));
}

TEST_F(FramedConnectionTest, AReleasedConnectionDeliversNothing) {
  // The weak pointer shows that the test held the last owner. A pending read or handler that owned
  // the connection would keep it alive here.
  std::weak_ptr<FramedConnection> watch = connection;
  connection.reset();
  EXPECT_TRUE(watch.expired());
  peerSends(concat({header(1), bytesOf("x")}));
  peer->closeSending();
  clock.runUntilIdle();
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(closes.empty());
}

// The peer has stopped reading: what the connection sends piles up on its own end.
class FramedBacklogTest : public FramedConnectionTest {
 protected:
  // A framed message takes 304 bytes, so the backlog grows 304, 608, 912, 1216 and passes the
  // limit on the fourth send.
  static constexpr std::size_t limit = 1000;
  static constexpr std::size_t message = 300;  // 4 more bytes once framed

  // The base SetUp has to run first, because it creates the connection and the peer used here.
  void SetUp() override {
    FramedConnectionTest::SetUp();
    connection->setSendBacklogLimit(limit);
    peer->setAccepting(false);
  }

  // Sends until the backlog is above the limit, noting the largest backlog seen.
  void fillPastTheLimit() {
    while (transport->queuedBytes() <= limit) sendOne();
  }
  void sendOne() {
    connection->send(Bytes(message, 0x42));
    largest = std::max(largest, transport->queuedBytes());
  }

  std::size_t largest = 0;
};

TEST_F(FramedBacklogTest, PeerThatDoesNotReadIsCutOffOnceTheBacklogPassesTheLimit) {
  fillPastTheLimit();
  clock.runUntilIdle();
  EXPECT_FALSE(connection->closed()) << "one message past the limit may wait";

  // Reading goes on meanwhile.
  peerSends(concat({header(3), bytesOf("ack")}));
  EXPECT_EQ(frames, (std::vector<Bytes>{bytesOf("ack")}));

  // Each request answered would add to the backlog: the next send ends the connection.
  sendOne();
  sendOne();
  clock.runUntilIdle();
  EXPECT_EQ(closes, (std::vector<std::error_code>{FrameError::stalled}));
  // A send is accepted only while the backlog is at most the limit, so the peak is one framed
  // message above it: 1000 + 304 = 1304.
  EXPECT_LE(largest, limit + message + 4);
  EXPECT_EQ(transport->queuedBytes(), 0u) << "the close lets go of what was queued";
}

TEST_F(FramedBacklogTest, BacklogAboveTheLimitForTheGraceTimeEndsTheConnection) {
  fillPastTheLimit();
  // Checks both sides of the deadline: one millisecond before it the connection is still open, and
  // exactly at the grace time it ends.
  clock.advance(FramedConnection::sendBacklogGrace - std::chrono::milliseconds(1));
  EXPECT_TRUE(closes.empty());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(closes, (std::vector<std::error_code>{FrameError::stalled}));
}

TEST_F(FramedBacklogTest, PeerThatCatchesUpInTimeStaysConnected) {
  fillPastTheLimit();
  clock.advance(FramedConnection::sendBacklogGrace - std::chrono::seconds(1));
  peer->setAccepting(true);
  clock.runUntilIdle();
  EXPECT_EQ(transport->queuedBytes(), 0u);

  // A new excursion gets the whole grace time again.
  peer->setAccepting(false);
  clock.runUntilIdle();
  fillPastTheLimit();
  // Together the two waits exceed one grace time, so a timer left over from the first excursion
  // would already have closed the connection.
  clock.advance(FramedConnection::sendBacklogGrace - std::chrono::milliseconds(1));
  EXPECT_TRUE(closes.empty());
  EXPECT_FALSE(connection->closed());
}

TEST(FrameError, IsAnErrorCodeWithReadableMessages) {
  const std::error_code truncated = FrameError::truncated;
  const std::error_code tooLarge = FrameError::tooLarge;
  EXPECT_NE(truncated, tooLarge);
  EXPECT_EQ(truncated.category(), frameErrorCategory());
  // An error code with value 0 tests as false, which the close handler would take for an ending
  // without an error, so these values must not be zero.
  EXPECT_TRUE(truncated && tooLarge);
  EXPECT_EQ(truncated.message(), "frame truncated");
  EXPECT_EQ(tooLarge.message(), "frame too large");
  EXPECT_EQ(std::error_code(FrameError::stalled).message(), "peer stopped reading");
}

}  // namespace
}  // namespace tapdeck
