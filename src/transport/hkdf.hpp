#pragma once

#include <cstddef>
#include <span>

#include "core/bytes.hpp"
#include "transport/key256.hpp"

namespace tapdeck {

// HKDF with SHA-256, extract and expand as two steps. The info is passed as parts that are
// fed in order, so callers never build a concatenated copy.
inline constexpr std::size_t hkdfSha256MaxOutput = 255 * 32;

Digest hkdfSha256Extract(ByteView salt, ByteView inputKeyMaterial);

// Fills out (at most hkdfSha256MaxOutput bytes; false and nothing written when longer).
bool hkdfSha256Expand(ByteView pseudoRandomKey, std::span<const ByteView> infoParts,
                      std::span<std::uint8_t> out);

}  // namespace tapdeck
