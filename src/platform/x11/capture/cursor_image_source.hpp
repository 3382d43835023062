#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/cursor_image.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// The pointer's picture from XFIXES GetCursorImage, on one connection kept for the life of
// this object (and made again when the server comes back). The server gives premultiplied
// ARGB; the picture is handed on straight. Points are pixels divided by the desktop's scale.
//
// GetCursorImage fails with BadAccess while the current cursor belongs to a client that has
// gone (after `xsetroot -cursor_name`, for one): the last picture read stands in until the
// server shows another cursor.
class X11CursorImageSource final : public CursorImageSource {
 public:
  explicit X11CursorImageSource(const X11Display& display);

  std::optional<CursorImage> currentCursor() override;

 private:
  X11Link link_;
  bool queried_ = false;  // XFIXES's version asked on this connection
  bool xfixes_ = false;
  double scale_ = 1;
  std::optional<CursorImage> last_;
};

}  // namespace tapdeck
