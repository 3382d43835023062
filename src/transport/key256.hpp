#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.hpp"

namespace tapdeck {

// A SHA-256 or HMAC-SHA256 output: public values (digests, proofs), unlike Key256.
using Digest = std::array<std::uint8_t, 32>;

// A 256-bit secret: channel key, shared secret or pairing secret. It has no stream or
// format support on purpose, compares in constant time and is wiped when destroyed.
class Key256 {
 public:
  static constexpr std::size_t size = 32;

  Key256() noexcept = default;  // all zero
  explicit Key256(const std::array<std::uint8_t, size>& bytes) noexcept : bytes_(bytes) {}
  Key256(const Key256&) noexcept = default;
  Key256& operator=(const Key256&) noexcept = default;
  ~Key256();

  // Exactly 32 bytes, or nothing.
  static std::optional<Key256> fromBytes(ByteView bytes);

  ByteView bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t, size> mutableBytes() noexcept { return bytes_; }

  friend bool operator==(const Key256& a, const Key256& b) noexcept;

 private:
  std::array<std::uint8_t, size> bytes_{};
};

}  // namespace tapdeck
