#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/serial_queue.hpp"

namespace tapdeck {

// Reads lines from a file descriptor (standard input) on its own thread, so that a reader
// waiting for the user never holds up the queue, and hands each line to that queue with the
// time (on the queue's clock) it was read, which a busy queue would otherwise hide. Lines
// lose their "\n" (and a "\r" before it); a last line without "\n" still counts. After end
// of input or a read error, onEnd runs once and reading stops. The handlers must stay safe
// to call for as long as the queue runs tasks: capture their target weakly.
class LineReader {
 public:
  using LineHandler = std::function<void(const std::string& line, TimePoint read)>;
  using EndHandler = std::function<void()>;

  LineReader(int fd, SerialQueue& queue, LineHandler onLine, EndHandler onEnd);
  // Stops the thread; nothing more is posted. The descriptor is left open.
  ~LineReader();

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

 private:
  void readLoop();

  const int fd_;
  SerialQueue& queue_;
  const LineHandler onLine_;
  const EndHandler onEnd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::thread thread_;
};

}  // namespace tapdeck
