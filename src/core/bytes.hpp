#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tapdeck {

// Raw octets as they travel and as they are stored; ByteView is the read-only borrow of them.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace tapdeck
