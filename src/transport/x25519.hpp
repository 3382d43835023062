#pragma once

#include <array>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "transport/key256.hpp"

namespace tapdeck {

// Raw 32-byte encoding of an X25519 public key.
using X25519PublicKey = std::array<std::uint8_t, 32>;

// A peer's key as received: anything but exactly 32 bytes is VorelCryptoError::invalidKey.
Result<X25519PublicKey> parseX25519PublicKey(ByteView raw);

// One side of an X25519 key agreement. A handshake makes a fresh pair and drops it after use.
class X25519KeyPair {
 public:
  static X25519KeyPair generate();
  // Deterministic pair from a known private scalar (published vectors, fixed test keys).
  static X25519KeyPair fromPrivateKey(const Key256& privateKey);

  const X25519PublicKey& publicKey() const noexcept { return publicKey_; }

  // The 32-byte shared secret, or CipherError::keyAgreementFailed when the peer's key is a
  // low-order point and the result would be all zero.
  Result<Key256> agree(const X25519PublicKey& peer) const;

 private:
  X25519KeyPair() = default;

  Key256 privateKey_;
  X25519PublicKey publicKey_{};
};

}  // namespace tapdeck
