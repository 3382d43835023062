#pragma once

#include <algorithm>
#include <cassert>
#include <span>
#include <utility>

#include "transport/transport.hpp"

namespace tapdeck {

// The one outstanding exact-size read of a transport. Its buffer grows by what arrives,
// at most Transport::readChunkSize at a time, so an announced length costs nothing
// until the bytes are really there.
class PendingRead {
 public:
  bool active() const { return static_cast<bool>(handler_); }
  std::size_t missing() const { return length_ - data_.size(); }
  std::size_t capacity() const { return data_.capacity(); }

  void begin(std::size_t length, Transport::ReceiveHandler handler) {
    assert(!active() && "one read at a time");
    length_ = length;
    data_ = Bytes();
    handler_ = std::move(handler);
  }

  // Room for the next chunk, to be filled and then committed.
  std::span<std::uint8_t> prepare() {
    const std::size_t used = data_.size();
    data_.resize(used + std::min(missing(), Transport::readChunkSize));
    committed_ = used;
    return std::span<std::uint8_t>(data_).subspan(used);
  }
  void commit(std::size_t count) { data_.resize(committed_ + count); }

  // Takes up to missing() bytes from the front of bytes; returns how many.
  std::size_t append(ByteView bytes) {
    const std::size_t count = std::min(missing(), bytes.size());
    data_.insert(data_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  // Ends the read and calls its handler (which may begin the next read).
  void finish(bool isComplete, std::error_code error) {
    auto handler = std::exchange(handler_, nullptr);
    Bytes data = std::exchange(data_, Bytes());
    length_ = 0;
    handler(std::move(data), isComplete, error);
  }

 private:
  std::size_t length_ = 0;
  std::size_t committed_ = 0;
  Bytes data_;
  Transport::ReceiveHandler handler_;
};

}  // namespace tapdeck
