#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "transport/key256.hpp"

// Every computation of the handshake: random values, transcript, commitment, pairing code,
// proofs and key derivation. Both ends must produce the same bytes, so labels, order and
// lengths here are protocol.
namespace tapdeck::crypto {

// The ten labels, ASCII without a terminator. Changing one breaks every paired phone.
inline constexpr std::string_view transcriptLabel = "td-trans";
inline constexpr std::string_view commitLabel = "td-commit-v2";
inline constexpr std::string_view codeLabel = "td-code-v2";
inline constexpr std::string_view serverProofLabel = "td-srv-proof";
inline constexpr std::string_view clientProofLabel = "td-cli-proof";
inline constexpr std::string_view pairPhoneLabel = "td-pair-phone-v2";
inline constexpr std::string_view pairMacLabel = "td-pair-mac-v2";
inline constexpr std::string_view c2sLabel = "td-c2s-v2";
inline constexpr std::string_view s2cLabel = "td-s2c-v2";
inline constexpr std::string_view pairingInfoLabel = "td-pair-secret-2|";

static_assert(transcriptLabel.size() == 8);
static_assert(commitLabel.size() == 12);
static_assert(codeLabel.size() == 10);
static_assert(serverProofLabel.size() == 12);
static_assert(clientProofLabel.size() == 12);
static_assert(pairPhoneLabel.size() == 16);
static_assert(pairMacLabel.size() == 14);
static_assert(c2sLabel.size() == 9);
static_assert(s2cLabel.size() == 9);
static_assert(pairingInfoLabel.size() == 17 && pairingInfoLabel.back() == '|');

inline constexpr std::size_t macNonceSize = 32;  // drawn fresh for every handshake

// The UTF-8 bytes of a text, without a copy.
inline ByteView bytesOf(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// count bytes from the system's secure generator; the process aborts if it fails.
Bytes randomBytes(std::size_t count);

// SHA-256 over every part as a 4-byte big-endian length followed by its bytes.
Digest hashParts(std::span<const ByteView> parts);
inline Digest hashParts(std::initializer_list<ByteView> parts) {
  return hashParts(std::span<const ByteView>(parts.begin(), parts.size()));
}

Digest makeTranscript(std::string_view deviceID, std::string_view macID, ByteView phoneKey,
                      ByteView macKey, ByteView phoneNonce, ByteView macNonce);

Digest makeCommitment(ByteView macNonce, ByteView macKey, ByteView phoneKey);

// Six decimal digits the user compares on both screens.
std::string pairingCode(ByteView phoneKey, ByteView macKey, ByteView phoneNonce, ByteView macNonce);
// The last step of pairingCode: value modulo 1,000,000 with leading zeros.
std::string formatPairingCode(std::uint32_t value);

// HMAC-SHA256 keyed with key over the label's bytes followed by data.
Digest makeProof(std::string_view label, const Key256& key, ByteView data);
// Constant-time comparison; a proof of any length but 32 is false.
bool verifyProof(ByteView proof, std::string_view label, const Key256& key, ByteView data);

// HKDF-SHA256 of the shared secret with salt and info = label followed by extra.
Key256 deriveKey(std::string_view label, const Key256& sharedSecret, ByteView salt, ByteView extra);

// The per-phone secret made when pairing: salt = pairNonce followed by macNonce, info =
// pairingInfoLabel, deviceID, "|", macID.
Key256 derivePairingSecret(const Key256& sharedSecret, ByteView pairNonce, ByteView macNonce,
                           std::string_view deviceID, std::string_view macID);

}  // namespace tapdeck::crypto
