/*
 * Derives key material by streaming each input through libsodium's HMAC state, so nothing is
 * concatenated in memory. Extract condenses salt and input into a 32-byte key, the usual input of
 * expand, which stretches it to the length of out.
 */
#include "transport/hkdf.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

namespace tapdeck {
namespace {

// libsodium declares HMAC keys non-null even when their length is zero.
const std::uint8_t* keyPointer(ByteView key) {
  static constexpr std::uint8_t none = 0;
  return key.empty() ? &none : key.data();
}

}  // namespace

Digest hkdfSha256Extract(ByteView salt, ByteView inputKeyMaterial) {
  // An absent salt is HashLen zero bytes; HMAC pads a shorter key with zeros anyway.
  Digest prk;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, keyPointer(salt), salt.size());
  crypto_auth_hmacsha256_update(&state, inputKeyMaterial.data(), inputKeyMaterial.size());
  crypto_auth_hmacsha256_final(&state, prk.data());
  // The state depends on the secret input, so it is wiped before the stack is reused.
  sodium_memzero(&state, sizeof state);
  return prk;
}

bool hkdfSha256Expand(ByteView pseudoRandomKey, std::span<const ByteView> infoParts,
                      std::span<std::uint8_t> out) {
  // The counter is one byte, so 255 blocks of 32 bytes (8160) is the most it can number without
  // repeating.
  if (out.size() > hkdfSha256MaxOutput) {
    return false;
  }
  Digest block{};
  std::size_t previousSize = 0;  // T(0) is empty
  std::size_t written = 0;
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, keyPointer(pseudoRandomKey), pseudoRandomKey.size());
    // Chains in the previous block before final overwrites it; on the first pass the size is 0 and
    // nothing is fed.
    crypto_auth_hmacsha256_update(&state, block.data(), previousSize);
    for (ByteView part : infoParts) {
      crypto_auth_hmacsha256_update(&state, part.data(), part.size());
    }
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    previousSize = block.size();
    // The last block may be cut: 42 bytes of output take 32 from the first and 10 from the second.
    const std::size_t take = std::min(block.size(), out.size() - written);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += take;
  }
  sodium_memzero(block.data(), block.size());
  return true;
}

}  // namespace tapdeck
