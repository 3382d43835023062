#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/bytes.hpp"

namespace tapdeck {

// Files larger than this are not decoded: no icon needs them, and a hostile one could make
// the decoder take long or much memory.
inline constexpr std::uintmax_t maxIconFileBytes = 4 * 1024 * 1024;
// Raster images with more pixels on a side than this are refused for the same reason.
inline constexpr int maxIconSide = 4096;

// The image file (PNG, SVG, XPM: whatever gdk-pixbuf's loaders read) scaled to fit
// pixelSize × pixelSize keeping its aspect, centred on a transparent square canvas, as an
// 8-bit RGBA PNG. Nothing when the file is missing, too large, or does not decode. Works in
// any thread and needs no display.
std::optional<Bytes> renderIconPNG(const std::filesystem::path& file, int pixelSize);

}  // namespace tapdeck
