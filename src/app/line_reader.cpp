/*
 * Reads a descriptor on its own thread and posts each line to the queue, then one end call after
 * end of input or an error. The thread also polls a pipe, through which the destructor wakes and
 * joins it; a stop posts no end call.
 */
#include "app/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/thread_name.hpp"

namespace tapdeck {

LineReader::LineReader(int fd, SerialQueue& queue, LineHandler onLine, EndHandler onEnd)
    : fd_(fd), queue_(queue), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    throw std::system_error(errno, std::generic_category(), "line reader wake-up pipe");
  }
  wakeRead_ = pipeEnds[0];
  wakeWrite_ = pipeEnds[1];
  // Started last, because readLoop polls wakeRead_ at once.
  thread_ = std::thread([this] {
    nameThisThread("td-prompt");
    readLoop();
  });
}

LineReader::~LineReader() {
  const char stop = 1;
  // Retried when a signal interrupts it: without this byte the join could wait forever.
  while (::write(wakeWrite_, &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void LineReader::readLoop() {
  std::string partial;
  auto deliver = [this](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Copies the handler, so the posted work does not need the reader, and takes the time of
    // reading, not of handling.
    queue_.post([onLine = onLine_, line = std::move(line), read = queue_.clock().now()] {
      onLine(line, read);
    });
  };
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // asked to stop: post nothing more
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read of "a\nb" delivers "a" and keeps "b" for the next one.
    for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
      deliver(partial.substr(start, end - start));
    }
    partial.erase(0, start);
  }
  if (!partial.empty()) deliver(std::move(partial));
  queue_.post([onEnd = onEnd_] { onEnd(); });
}

}  // namespace tapdeck
