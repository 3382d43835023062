/*
 * Resamples a cursor's RGBA pixels into a buffer of the target size, then has libpng encode that
 * buffer in memory. Both sizes and the source's byte count are checked first, because the copy
 * loop indexes the source without checks of its own.
 */
#include "screen/cursor_png.hpp"

#include <png.h>

#include <cmath>
#include <cstdint>

namespace tapdeck {
namespace {

// Far beyond any cursor a desktop shows; keeps a broken report from allocating gigabytes.
constexpr double largestSide = 1024;

}  // namespace

std::optional<Bytes> cursorPNG(const CursorImage& image, double scale) {
  const double wide = image.widthPoints * scale;
  const double high = image.heightPoints * scale;
  // Negating the whole condition also rejects NaN, for which each comparison is false; the upper
  // limit keeps the casts to int in range.
  if (!(wide >= 1 && high >= 1 && wide <= largestSide && high <= largestSide)) return std::nullopt;
  const int width = static_cast<int>(wide);
  const int height = static_cast<int>(high);
  const int sourceWidth = image.pixelWidth;
  const int sourceHeight = image.pixelHeight;
  if (sourceWidth <= 0 || sourceHeight <= 0 || sourceWidth > largestSide ||
      sourceHeight > largestSide ||
      image.rgba.size() != static_cast<std::size_t>(sourceWidth) * sourceHeight * 4) {
    return std::nullopt;
  }

  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Division rounds down, so sy stays below sourceHeight: from 16 rows to 32, y = 31 gives 31 *
    // 16 / 32 = 15.
    const int sy = static_cast<int>(static_cast<std::int64_t>(y) * sourceHeight / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<std::int64_t>(x) * sourceWidth / width);
      const std::uint8_t* from = &image.rgba[(static_cast<std::size_t>(sy) * sourceWidth + sx) * 4];
      std::uint8_t* to = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) to[c] = from[c];
    }
  }

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGBA;  // 8-bit sRGB, straight alpha
  png_alloc_size_t size = 0;
  // With a null buffer this pass only computes the size, which the second pass takes as the
  // capacity of out.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  // The second pass has set size to the bytes actually written.
  out.resize(size);
  return out;
}

}  // namespace tapdeck
