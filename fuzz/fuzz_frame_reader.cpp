// Feeds arbitrary bytes, cut where the input says, into a FramedConnection over an
// in-memory pair, and checks what comes out against a plain reading of the same bytes.
//
// Input: a sequence of commands. A command byte c other than 0xFF sends the next n input
// bytes to the connection, n = (c & 0x3F) + 1, times 64 when c & 0x40; unless c & 0x80 the
// queues then run. 0xFF takes one more byte naming an event: the peer ends its stream, a
// short read, a network failure, a cancel from outside, a cancel from inside onFrame, a
// smaller delivery piece (one more byte), or the network waiting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "transport/framed_connection.hpp"
#include "transport/memory_transport.hpp"

namespace {

using namespace tapdeck;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The frames in stream, read directly; tooLarge when a header exceeds the limit.
struct Reading {
  std::vector<Bytes> frames;
  bool tooLarge = false;
};

Reading readPlainly(const Bytes& stream) {
  Reading reading;
  std::size_t at = 0;
  while (stream.size() - at >= 4) {
    const std::uint32_t length = (std::uint32_t{stream[at]} << 24) |
                                 (std::uint32_t{stream[at + 1]} << 16) |
                                 (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
    if (length > FramedConnection::maxFrameLength) {
      reading.tooLarge = true;
      break;
    }
    if (stream.size() - at - 4 < length) break;
    reading.frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
    at += 4 + length;
  }
  return reading;
}

enum Event : std::uint8_t {
  peerEnds,
  shortRead,
  networkFailure,
  cancelFromOutside,
  cancelInsideOnFrame,
  smallerPieces,
  networkWaiting,
  eventCount,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  VirtualClock clock;
  ManualQueue hostQueue(clock, "host");
  ManualQueue peerQueue(clock, "peer");
  auto [host, peer] = MemoryTransport::makePair(hostQueue, peerQueue);
  auto connection = FramedConnection::create(host);

  std::vector<Bytes> frames;
  std::vector<std::error_code> closes;
  bool cancelOnFrame = false;
  bool disturbed = false;  // the connection was cut short by something else than its input
  bool peerEnded = false;  // later sends no longer reach the connection
  connection->onFrame = [&](Bytes payload) {
    frames.push_back(std::move(payload));
    if (cancelOnFrame) connection->cancel();
  };
  connection->onClose = [&](std::error_code error) { closes.push_back(error); };
  connection->start();
  clock.runUntilIdle();

  Bytes stream;  // everything the peer sent
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t command = data[at++];
    if (command != 0xFF) {
      std::size_t count = (command & 0x3F) + 1u;
      if (command & 0x40) count *= 64;
      if (count > size - at) count = size - at;
      Bytes chunk(data + at, data + at + count);
      at += count;
      if (!peerEnded) stream.insert(stream.end(), chunk.begin(), chunk.end());
      peer->send(std::move(chunk), nullptr);
      if (!(command & 0x80)) clock.runUntilIdle();
    } else if (at < size) {
      const auto event = static_cast<Event>(data[at++] % eventCount);
      disturbed = disturbed || event == shortRead || event == networkFailure ||
                  event == cancelFromOutside || event == cancelInsideOnFrame;
      switch (event) {
        case peerEnds:
          peer->closeSending();
          peerEnded = true;
          break;
        case shortRead:
          host->completeReadShort();
          break;
        case networkFailure:
          host->fail(std::make_error_code(std::errc::connection_reset));
          break;
        case cancelFromOutside:
          host->cancel();
          break;
        case cancelInsideOnFrame:
          cancelOnFrame = true;
          break;
        case smallerPieces:
          host->setDeliveryChunkSize(at < size ? data[at++] : 1);
          break;
        case networkWaiting:
          host->enterWaiting(std::make_error_code(std::errc::network_down));
          break;
        case eventCount:
          break;
      }
      clock.runUntilIdle();
    }
    // What an announced length costs is bounded by what really arrived.
    check(host->receiveBufferCapacity() <= 2 * stream.size() + 64);
    check(closes.size() <= 1);
  }

  peer->closeSending();
  clock.runUntilIdle();
  check(closes.size() == 1);

  const Reading plain = readPlainly(stream);
  if (disturbed) {
    check(frames.size() <= plain.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) check(frames[i] == plain.frames[i]);
  } else {
    // Left alone, the connection reads every whole frame and ends as the bytes say.
    check(frames == plain.frames);
    check(closes[0] ==
          (plain.tooLarge ? std::error_code(FrameError::tooLarge) : std::error_code()));
  }
  return 0;
}
