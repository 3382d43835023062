#pragma once

#include <chrono>

namespace tapdeck::timing {

// Timings for the input benchmark, off unless the environment variable TAPDECK_TIMING_FILE
// names a file when the host starts. Then the host keeps, in memory:
// - for each control record that made input, when its frame had been read (server queue) and
//   when the input it made had been flushed to the X server (main thread);
// - the start and end of every task the main queue ran, and the CPU time the thread spent
//   in it (on a loaded machine a task's wall time also counts the time it was not running);
// and writes them to that file as it stops, one line each in nanoseconds (steady clock):
// "record READ FLUSHED" and "turn START END CPU". Off, each hook costs one branch.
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
// Writes what was kept; nothing when off.
void write();

}  // namespace tapdeck::timing
