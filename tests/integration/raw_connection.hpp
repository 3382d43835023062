/*
 * Connects to a loopback port and exchanges messages framed as a four-byte big-endian length and
 * then the payload. The constructor connects or throws, so a constructed object owns one socket
 * until its destructor closes it. readFrame takes the header first and then as many bytes as it
 * announces, both through readExactly, which also records the end of the connection for closed().
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "core/base64.hpp"

namespace tapdeck::testing {

// A plain blocking TCP connection to the host on 127.0.0.1 that speaks frames by hand, for
// sending what a well-behaved client never would. Every read has a deadline.
class RawConnection {
 public:
  using Duration = std::chrono::steady_clock::duration;

  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      // The destructor does not run when a constructor throws, so the descriptor is closed here.
      if (fd_ >= 0) ::close(fd_);
      throw std::runtime_error("cannot connect to 127.0.0.1");
    }
    // Without Nagle's delay a small frame leaves at once, even while earlier data is
    // unacknowledged.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~RawConnection() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void sendFrame(ByteView payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    // Most significant byte first: 300 payload bytes give the header 0, 0, 1, 44.
    Bytes frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < frame.size()) {
      // send may take only part of the frame, hence the loop; MSG_NOSIGNAL turns a broken
      // connection into an error instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the host has gone; the next read tells
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next frame; nothing when the host ended the connection (closed() is then true) or
  // timeout passed first.
  std::optional<Bytes> readFrame(Duration timeout) {
    // Header and payload share this one deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes header(4);
    if (!readExactly(header, deadline)) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) |
                                 (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // A length of zero yields an empty payload, distinct from nothing, without another read from
    // the socket.
    Bytes payload(length);
    if (!readExactly(payload, deadline)) return std::nullopt;
    return payload;
  }

  bool closed() const { return closed_; }

 private:
  bool readExactly(Bytes& buffer, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      // A poll that times out or is interrupted returns to the deadline check above, which decides
      // when to give up.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer.data() + done, buffer.size() - done, 0);
      // Zero is an orderly end and a negative result an error such as a reset; both count as
      // closed, while a timeout leaves closed_ as it was.
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace tapdeck::testing
