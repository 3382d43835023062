#include "platform/x11/capture/cursor_image_source.hpp"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/x11/desktop_scale.hpp"

namespace tapdeck {
namespace {

// One premultiplied ARGB pixel (as the server's 32-bit value) to straight R, G, B, A bytes.
void unpremultiply(std::uint32_t pixel, std::uint8_t* out) {
  const std::uint32_t alpha = pixel >> 24;
  for (int channel = 0; channel < 3; ++channel) {
    const std::uint32_t value = (pixel >> (16 - 8 * channel)) & 0xff;
    out[channel] = alpha == 0 ? 0
                              : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                    255, (value * 255 + alpha / 2) / alpha));
  }
  out[3] = static_cast<std::uint8_t>(alpha);
}

}  // namespace

X11CursorImageSource::X11CursorImageSource(const X11Display& display) : link_(display.link()) {}

std::optional<CursorImage> X11CursorImageSource::currentCursor() {
  const X11Connection* connection = link_.get();
  if (connection == nullptr) return last_;
  xcb_connection_t* c = connection->get();
  if (link_.takeNews() || !queried_) {
    // A new connection: XFIXES wants its version asked first, and the scale may be new.
    queried_ = true;
    const auto* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    std::unique_ptr<xcb_xfixes_query_version_reply_t, decltype(&std::free)> version(
        extension != nullptr && extension->present != 0
            ? xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr)
            : nullptr,
        &std::free);
    xfixes_ = version != nullptr;
    scale_ = desktopScale(*connection);
  }
  if (!xfixes_) return last_;
  // The error taken here, so that a refusal is not news on the link at every call.
  xcb_generic_error_t* refused = nullptr;
  std::unique_ptr<xcb_xfixes_get_cursor_image_reply_t, decltype(&std::free)> reply(
      xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), &refused), &std::free);
  std::free(refused);
  if (!reply || reply->width == 0 || reply->height == 0) return last_;
  const auto count = static_cast<std::size_t>(reply->width) * reply->height;
  if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) <
      count) {
    return last_;
  }
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
  CursorImage image;
  image.pixelWidth = reply->width;
  image.pixelHeight = reply->height;
  image.widthPoints = reply->width / scale_;
  image.heightPoints = reply->height / scale_;
  image.hotSpotX = reply->xhot / scale_;
  image.hotSpotY = reply->yhot / scale_;
  image.rgba.resize(count * 4);
  for (std::size_t index = 0; index < count; ++index) {
    unpremultiply(pixels[index], &image.rgba[index * 4]);
  }
  last_ = image;
  return image;
}

}  // namespace tapdeck
