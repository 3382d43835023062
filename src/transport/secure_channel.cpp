/*
 * Seals and opens records with libsodium's ChaCha20-Poly1305, using a separate key and counter for
 * each direction. seal and open size a buffer and pass it to sealInto and openInto, which take the
 * lock, turn the direction's counter into a nonce, run the cipher and advance the counter only on
 * success. No counter travels with a record, so the peer must open records in sealing order with
 * none skipped.
 */
#include "transport/secure_channel.hpp"

#include <sodium.h>

#include <limits>

#include "transport/crypto_error.hpp"
#include "transport/sodium_init.hpp"

namespace tapdeck {

// The cipher calls take the key and nonce as bare pointers without lengths, so a size mismatch has
// to be caught here, at compile time.
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == SecureChannel::tagSize);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == SecureChannel::nonceSize);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == Key256::size);

SecureChannel::SecureChannel(const Key256& sendKey, const Key256& receiveKey)
    : SecureChannel(sendKey, receiveKey, Counters{}) {}

SecureChannel::SecureChannel(const Key256& sendKey, const Key256& receiveKey, Counters start)
    : sendKey_(sendKey), receiveKey_(receiveKey), send_{start.send}, receive_{start.receive} {
  initSodium();  // selects the vectorised cipher for this CPU
}

// After 2^64 - 1 has been used, next stays there and exhausted closes the direction. Wrapping to 0
// would repeat a nonce under the same key, which breaks this cipher's secrecy and its protection
// against forgery.
void SecureChannel::Direction::advance() noexcept {
  if (next == std::numeric_limits<std::uint64_t>::max()) {
    exhausted = true;
  } else {
    ++next;
  }
}

std::array<std::uint8_t, SecureChannel::nonceSize> SecureChannel::nonce(
    std::uint64_t counter) noexcept {
  std::array<std::uint8_t, nonceSize> bytes{};
  // Fills from the last byte backwards, lowest byte first: counter 258 (0x0102) puts 2 in
  // bytes[11] and 1 in bytes[10], and the rest stay zero.
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[nonceSize - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  return bytes;
}

Result<Bytes> SecureChannel::seal(ByteView plaintext) {
  Bytes record(plaintext.size() + tagSize);
  auto written = sealInto(plaintext, record);
  if (!written) {
    return written.error();
  }
  return record;
}

Result<Bytes> SecureChannel::open(ByteView record) {
  // Without this check the unsigned subtraction below would wrap to a huge size.
  if (record.size() < tagSize) {
    return VorelCryptoError::decryptionFailed;
  }
  Bytes plaintext(record.size() - tagSize);
  auto written = openInto(record, plaintext);
  if (!written) {
    return written.error();
  }
  return plaintext;
}

Result<std::size_t> SecureChannel::sealInto(ByteView plaintext, std::span<std::uint8_t> out) {
  if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return CipherError::encryptionFailed;
  }
  const std::size_t recordSize = plaintext.size() + tagSize;
  if (out.size() < recordSize) {
    return std::make_error_code(std::errc::no_buffer_space);
  }
  // Held from reading the counter until it advances, so two threads cannot seal with the same
  // nonce.
  std::lock_guard guard(lock_);
  if (send_.exhausted) {
    return CipherError::counterExhausted;
  }
  const auto n = nonce(send_.next);
  unsigned long long recordLength = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &recordLength, plaintext.data(),
                                                plaintext.size(), nullptr, 0, nullptr, n.data(),
                                                sendKey_.bytes().data()) != 0) {
    return CipherError::encryptionFailed;
  }
  send_.advance();
  return static_cast<std::size_t>(recordLength);
}

Result<std::size_t> SecureChannel::openInto(ByteView record, std::span<std::uint8_t> out) {
  if (record.size() < tagSize) {
    return VorelCryptoError::decryptionFailed;
  }
  if (out.size() < record.size() - tagSize) {
    return std::make_error_code(std::errc::no_buffer_space);
  }
  std::lock_guard guard(lock_);
  if (receive_.exhausted) {
    return VorelCryptoError::decryptionFailed;
  }
  const auto n = nonce(receive_.next);
  unsigned long long plaintextLength = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &plaintextLength, nullptr,
                                                record.data(), record.size(), nullptr, 0, n.data(),
                                                receiveKey_.bytes().data()) != 0) {
    return VorelCryptoError::decryptionFailed;
  }
  // Reached only when the tag matched: a forged or out-of-order record leaves the counter in
  // place, and the expected record can still be opened.
  receive_.advance();
  return static_cast<std::size_t>(plaintextLength);
}

std::uint64_t SecureChannel::sendCounter() const {
  std::lock_guard guard(lock_);
  return send_.next;
}

std::uint64_t SecureChannel::receiveCounter() const {
  std::lock_guard guard(lock_);
  return receive_.next;
}

}  // namespace tapdeck
