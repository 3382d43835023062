#pragma once

#include <cstddef>
#include <span>

#include "core/bytes.hpp"

namespace tapdeck {

// Bytes taken from a socket beyond what the current read asked for, kept for the reads
// that follow. A small frame's header and body then cost one system call, not three.
class ReadAhead {
 public:
  // Enough for any control message in one step; larger reads bypass it.
  static constexpr std::size_t capacity = 4096;

  bool empty() const { return start_ == end_; }
  ByteView buffered() const { return ByteView(storage_).subspan(start_, end_ - start_); }
  void consume(std::size_t count) { start_ += count; }

  // Room for the next read from the socket; only while empty.
  std::span<std::uint8_t> room() {
    storage_.resize(capacity);
    start_ = end_ = 0;
    return std::span<std::uint8_t>(storage_);
  }
  void commit(std::size_t count) { end_ = count; }

  std::size_t memory() const { return storage_.capacity(); }

 private:
  Bytes storage_;  // allocated on the first read
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace tapdeck
