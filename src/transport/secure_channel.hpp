#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "transport/key256.hpp"

namespace tapdeck {

// Encrypts every message after the handshake: one key and one counter per direction,
// ChaCha20-Poly1305 (IETF) with the counter as implicit nonce and no associated data.
// A record is the ciphertext followed by the 16-byte tag; records of one direction must be
// opened in the order they were sealed. Thread-safe: one lock covers every seal and open.
// Shared by the session and its senders through std::shared_ptr.
class SecureChannel {
 public:
  static constexpr std::size_t tagSize = 16;
  static constexpr std::size_t nonceSize = 12;

  // Where the counters start. Only tests start elsewhere than zero, to reach the end of the
  // nonce space.
  struct Counters {
    std::uint64_t send = 0;
    std::uint64_t receive = 0;
  };

  SecureChannel(const Key256& sendKey, const Key256& receiveKey);
  SecureChannel(const Key256& sendKey, const Key256& receiveKey, Counters start);
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  // The record for plaintext, or CipherError::counterExhausted once all 2^64 nonces of this
  // direction have been used.
  Result<Bytes> seal(ByteView plaintext);
  // The plaintext of the next record of the other direction, or
  // VorelCryptoError::decryptionFailed; the counter only advances on success.
  Result<Bytes> open(ByteView record);

  // The same into a caller's buffer (at least plaintext.size() + tagSize, resp.
  // record.size() - tagSize bytes; std::errc::no_buffer_space otherwise). Returns the number
  // of bytes written. out may start at the input's first byte (in place), but must not
  // overlap it otherwise.
  Result<std::size_t> sealInto(ByteView plaintext, std::span<std::uint8_t> out);
  Result<std::size_t> openInto(ByteView record, std::span<std::uint8_t> out);

  // Records sealed and opened so far (saturating at the last counter value).
  std::uint64_t sendCounter() const;
  std::uint64_t receiveCounter() const;

  // The 12-byte nonce of a counter value: four zero bytes, then the counter big-endian.
  static std::array<std::uint8_t, nonceSize> nonce(std::uint64_t counter) noexcept;

 private:
  // One direction's position in the nonce space. After the value 2^64 - 1 has been used the
  // direction is closed instead of wrapping to a nonce already used.
  struct Direction {
    std::uint64_t next;
    bool exhausted = false;
    void advance() noexcept;
  };

  mutable std::mutex lock_;
  const Key256 sendKey_;
  const Key256 receiveKey_;
  Direction send_;
  Direction receive_;
};

}  // namespace tapdeck
