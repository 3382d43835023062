#pragma once

#include <optional>

#include "core/bytes.hpp"
#include "platform/cursor_image.hpp"

namespace tapdeck {

// The cursor picture as a PNG of (its size in points x scale) pixels, truncated, scaled from
// its own pixels by nearest neighbour so that edges stay sharp, with straight alpha. Nothing
// when the image is empty or inconsistent, the result would be empty or absurdly large, or
// encoding fails.
std::optional<Bytes> cursorPNG(const CursorImage& image, double scale);

}  // namespace tapdeck
