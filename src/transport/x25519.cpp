/*
 * Makes X25519 key pairs and shared secrets with libsodium. Random bytes from generate go through
 * fromPrivateKey, which derives the public half, so both ways of making a pair share one path. A
 * peer's key passes the length check in parseX25519PublicKey before agree multiplies it by the
 * private scalar.
 */
#include "transport/x25519.hpp"

#include <sodium.h>

#include <algorithm>

#include "transport/crypto_error.hpp"
#include "transport/sodium_init.hpp"

namespace tapdeck {

static_assert(crypto_scalarmult_BYTES == 32 && crypto_scalarmult_SCALARBYTES == Key256::size);

Result<X25519PublicKey> parseX25519PublicKey(ByteView raw) {
  if (raw.size() != crypto_scalarmult_BYTES) {
    return VorelCryptoError::invalidKey;
  }
  X25519PublicKey key;
  // The size check above is what keeps this copy inside the 32-byte array.
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

X25519KeyPair X25519KeyPair::generate() {
  initSodium();
  Key256 privateKey;
  randombytes_buf(privateKey.mutableBytes().data(), Key256::size);
  return fromPrivateKey(privateKey);
}

X25519KeyPair X25519KeyPair::fromPrivateKey(const Key256& privateKey) {
  // Repeated here because callers with a known scalar arrive without passing through generate.
  initSodium();
  X25519KeyPair pair;
  pair.privateKey_ = privateKey;
  // Clamping happens inside the scalar multiplication, so any 32 bytes are a valid scalar.
  crypto_scalarmult_base(pair.publicKey_.data(), privateKey.bytes().data());
  return pair;
}

Result<Key256> X25519KeyPair::agree(const X25519PublicKey& peer) const {
  Key256 shared;
  if (crypto_scalarmult(shared.mutableBytes().data(), privateKey_.bytes().data(), peer.data()) !=
      0) {
    return CipherError::keyAgreementFailed;
  }
  return shared;
}

}  // namespace tapdeck
