/*
 * Implements the wiping, the length-checked construction and the comparison of Key256.
 */
#include "transport/key256.hpp"

#include <sodium.h>

#include <algorithm>

namespace tapdeck {

// Unlike a plain memset on a dying object, sodium_memzero is not optimised away.
Key256::~Key256() { sodium_memzero(bytes_.data(), bytes_.size()); }

std::optional<Key256> Key256::fromBytes(ByteView bytes) {
  if (bytes.size() != size) {
    return std::nullopt;
  }
  Key256 key;
  std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
  return key;
}

bool operator==(const Key256& a, const Key256& b) noexcept {
  return sodium_memcmp(a.bytes_.data(), b.bytes_.data(), Key256::size) == 0;
}

}  // namespace tapdeck
