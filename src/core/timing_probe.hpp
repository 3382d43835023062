#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tapdeck::timing {

// Timings for the input benchmark, off unless the environment variable TAPDECK_TIMING_FILE
// names a file when the host starts. Then the host keeps, in memory:
// - for each control record that made input, when its frame had been read (server queue) and
//   when the input it made had been flushed to the X server (main thread);
// - the start and end of every task the main queue ran, and the CPU time the thread spent
//   in it (on a loaded machine a task's wall time also counts the time it was not running);
// and writes them to that file as it stops, one line each in nanoseconds (steady clock):
// "record READ FLUSHED" and "turn START END CPU". Off, each hook costs one branch.
//
// For the screen benchmark it also keeps, per screen packet, when its picture's grab began
// (capture thread), when it went to the encoder and came back from it, and when its sealed
// bytes were handed to the socket and fully written:
// "screen FRAME GRABBED SUBMITTED ENCODED HANDED WRITTEN" (0 for a step not seen).
using Clock = std::chrono::steady_clock;

bool enabled();

// Main thread, around the dispatch of a record read at readAt.
class RecordScope {
 public:
  explicit RecordScope(Clock::time_point readAt);
  ~RecordScope();
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;
};

// Main thread: input has just been flushed; the first flush of the record in dispatch counts.
void inputFlushed();
// Main thread: the thread's CPU time, for turnEnded.
std::chrono::nanoseconds threadCpuTime();
// Main thread: one task of the main queue ran from start (cpuStart) to now.
void turnEnded(Clock::time_point start, std::chrono::nanoseconds cpuStart);
// Now when on; the epoch when off, so that callers need no branch of their own.
Clock::time_point nowIfEnabled();

struct EncodeTimes {
  Clock::time_point grabbed, submitted, encoded;
};
// Streamer queue: the screen packet numbered frame, with those times, goes out now as the
// buffer at data (its bytes stay in that buffer until the server queue seals them).
void screenPacketSending(std::uint32_t frame, const void* data, const EncodeTimes& times);

// Server queue, around the sealing and sending of the buffer at data: when that buffer is a
// screen packet, the transport's send in the scope is that packet's.
class SendScope {
 public:
  explicit SendScope(const void* data);
  ~SendScope();
  SendScope(const SendScope&) = delete;
  SendScope& operator=(const SendScope&) = delete;
};
// Transport: the packet whose send is in scope on this thread, if any; its bytes are handed
// to the socket now.
std::optional<std::size_t> screenSendHanded();
// Transport: that packet's bytes are all written to the socket.
void screenSendWritten(std::size_t mark);

// Writes what was kept; nothing when off.
void write();

}  // namespace tapdeck::timing
