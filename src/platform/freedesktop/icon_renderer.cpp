/*
 * Turns an icon file into a square PNG, with the cheap checks before the costly work: file size,
 * then the format and dimensions, then decoding at the target size, and last the copy onto a
 * canvas and the encoding. A failure at any step gives nothing.
 */
#include "platform/freedesktop/icon_renderer.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <system_error>

#include "platform/freedesktop/glib_pointers.hpp"

namespace tapdeck {

std::optional<Bytes> renderIconPNG(const std::filesystem::path& file, int pixelSize) {
  if (pixelSize <= 0) return std::nullopt;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(file, error);
  if (error || bytes == 0 || bytes > maxIconFileBytes) return std::nullopt;

  int width = 0;
  int height = 0;
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), &width, &height);
  if (format == nullptr) return std::nullopt;
  // A vector image renders at the size asked for, whatever it claims; a raster image is
  // decoded whole first.
  if (!gdk_pixbuf_format_is_scalable(format) &&
      (width <= 0 || height <= 0 || width > maxIconSide || height > maxIconSide)) {
    return std::nullopt;
  }

  GError* loadError = nullptr;
  GObjectPtr<GdkPixbuf> image(
      gdk_pixbuf_new_from_file_at_scale(file.c_str(), pixelSize, pixelSize, TRUE, &loadError));
  if (loadError != nullptr) g_error_free(loadError);
  if (!image) return std::nullopt;
  // Gives the image an alpha channel to match the canvas; FALSE means that no colour is made
  // transparent.
  GObjectPtr<GdkPixbuf> withAlpha(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
  if (!withAlpha) return std::nullopt;

  GObjectPtr<GdkPixbuf> canvas(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, pixelSize, pixelSize));
  if (!canvas) return std::nullopt;
  // A new pixbuf's pixels are not initialised, so without this the margins would show leftover
  // memory.
  gdk_pixbuf_fill(canvas.get(), 0x00000000);
  // The limits keep the copied area inside the canvas. With pixelSize 64, a 64 × 32 image lands at
  // x 0, y (64 - 32) / 2 = 16.
  const int drawnWidth = std::min(gdk_pixbuf_get_width(withAlpha.get()), pixelSize);
  const int drawnHeight = std::min(gdk_pixbuf_get_height(withAlpha.get()), pixelSize);
  gdk_pixbuf_copy_area(withAlpha.get(), 0, 0, drawnWidth, drawnHeight, canvas.get(),
                       (pixelSize - drawnWidth) / 2, (pixelSize - drawnHeight) / 2);

  gchar* buffer = nullptr;
  gsize size = 0;
  GError* saveError = nullptr;
  if (!gdk_pixbuf_save_to_buffer(canvas.get(), &buffer, &size, "png", &saveError, nullptr)) {
    if (saveError != nullptr) g_error_free(saveError);
    return std::nullopt;
  }
  Bytes png(reinterpret_cast<const std::uint8_t*>(buffer),
            reinterpret_cast<const std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return png;
}

}  // namespace tapdeck
