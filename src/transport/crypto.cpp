/*
 * Computes the handshake's hashes, proofs and keys on top of libsodium and the HKDF helpers.
 * Transcript, commitment and pairing code all go through hashParts(), each under its own label, so
 * equal inputs still give unrelated digests. Proofs are HMACs over a label and data, while both
 * key derivations share hkdfKey(). Apart from randomBytes() the results depend on the arguments
 * alone, which is what lets two ends arrive at the same bytes.
 */
#include "transport/crypto.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>

#include "transport/hkdf.hpp"
#include "transport/sodium_init.hpp"

namespace tapdeck::crypto {

// libsodium writes its fixed output length straight into a Digest, so a smaller type would be
// overrun.
static_assert(crypto_hash_sha256_BYTES == sizeof(Digest));
static_assert(crypto_auth_hmacsha256_BYTES == sizeof(Digest));

namespace {

std::array<std::uint8_t, 4> bigEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Key256 hkdfKey(const Key256& sharedSecret, ByteView salt, std::span<const ByteView> infoParts) {
  Digest prk = hkdfSha256Extract(salt, sharedSecret.bytes());
  Key256 key;
  hkdfSha256Expand(prk, infoParts, key.mutableBytes());  // 32 bytes always fit
  // The key can be recomputed from this intermediate value, so it is wiped; sodium_memzero is not
  // optimized away as a plain memset could be.
  sodium_memzero(prk.data(), prk.size());
  return key;
}

}  // namespace

Bytes randomBytes(std::size_t count) {
  // libsodium has to be initialized before its generator is used.
  initSodium();
  Bytes out(count);
  if (!out.empty()) {
    // libsodium aborts the process itself when the system generator fails.
    randombytes_buf(out.data(), out.size());
  }
  return out;
}

Digest hashParts(std::span<const ByteView> parts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (ByteView part : parts) {
    // The length prefix keeps the boundaries between parts. "ab","c" hashes 00000002 6162 00000001
    // 63, while "a","bc" hashes 00000001 61 00000002 6263; without lengths both would be 616263.
    // An empty part still adds four zero bytes.
    const auto length = bigEndian32(static_cast<std::uint32_t>(part.size()));
    crypto_hash_sha256_update(&state, length.data(), length.size());
    crypto_hash_sha256_update(&state, part.data(), part.size());
  }
  Digest digest;
  crypto_hash_sha256_final(&state, digest.data());
  return digest;
}

Digest makeTranscript(std::string_view deviceID, std::string_view macID, ByteView phoneKey,
                      ByteView macKey, ByteView phoneNonce, ByteView macNonce) {
  return hashParts({bytesOf(transcriptLabel), bytesOf(deviceID), bytesOf(macID), phoneKey, macKey,
                    phoneNonce, macNonce});
}

Digest makeCommitment(ByteView macNonce, ByteView macKey, ByteView phoneKey) {
  return hashParts({bytesOf(commitLabel), macNonce, macKey, phoneKey});
}

std::string pairingCode(ByteView phoneKey, ByteView macKey, ByteView phoneNonce,
                        ByteView macNonce) {
  const Digest d = hashParts({bytesOf(codeLabel), phoneKey, macKey, phoneNonce, macNonce});
  // Reads the first four digest bytes as a big-endian number. 00 0f 42 47 is 1,000,007, which
  // becomes the code "000007".
  const std::uint32_t value = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                              (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
  return formatPairingCode(value);
}

std::string formatPairingCode(std::uint32_t value) {
  // Six digits and the terminator need seven bytes, and the remainder never exceeds 999999.
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%06u", static_cast<unsigned>(value % 1000000u));
  return std::string(text.data(), 6);
}

Digest makeProof(std::string_view label, const Key256& key, ByteView data) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.bytes().data(), Key256::size);
  crypto_auth_hmacsha256_update(&state, bytesOf(label).data(), label.size());
  crypto_auth_hmacsha256_update(&state, data.data(), data.size());
  Digest proof;
  crypto_auth_hmacsha256_final(&state, proof.data());
  // The state is derived from the key, so it must not stay on the stack.
  sodium_memzero(&state, sizeof state);
  return proof;
}

bool verifyProof(ByteView proof, std::string_view label, const Key256& key, ByteView data) {
  // crypto_verify_32 reads 32 bytes from both pointers, so the length has to be checked first.
  if (proof.size() != crypto_auth_hmacsha256_BYTES) {
    return false;
  }
  const Digest expected = makeProof(label, key, data);
  return crypto_verify_32(expected.data(), proof.data()) == 0;
}

Key256 deriveKey(std::string_view label, const Key256& sharedSecret, ByteView salt,
                 ByteView extra) {
  const std::array<ByteView, 2> info{bytesOf(label), extra};
  return hkdfKey(sharedSecret, salt, info);
}

Key256 derivePairingSecret(const Key256& sharedSecret, ByteView pairNonce, ByteView macNonce,
                           std::string_view deviceID, std::string_view macID) {
  // The salt is an HMAC key and must be contiguous; it is only public nonces.
  Bytes salt(pairNonce.begin(), pairNonce.end());
  // The phone's nonce comes first; swapping the two would give a different secret.
  salt.insert(salt.end(), macNonce.begin(), macNonce.end());
  const std::array<ByteView, 4> info{bytesOf(pairingInfoLabel), bytesOf(deviceID), bytesOf("|"),
                                     bytesOf(macID)};
  return hkdfKey(sharedSecret, salt, info);
}

}  // namespace tapdeck::crypto
