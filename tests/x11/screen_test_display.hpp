#pragma once

// Pictures drawn on a private X server (support/private_x_server.hpp) for the capture and
// cursor tests, on a connection of the test's own.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tapdeck::testing {

class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  }
  ~ScreenPainter() { xcb_disconnect(connection_); }
  ScreenPainter(const ScreenPainter&) = delete;
  ScreenPainter& operator=(const ScreenPainter&) = delete;

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }

  // Fills a rectangle of drawable (the root window by default) with 0xRRGGBB.
  void fill(int x, int y, int width, int height, std::uint32_t rgb, xcb_drawable_t drawable = 0) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rectangle{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                    static_cast<std::uint16_t>(width),
                                    static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, drawable != 0 ? drawable : screen_->root, gc_, 1,
                            &rectangle);
    sync();
  }

  // A mapped window with no window manager to move it, as an application's would be.
  xcb_window_t openWindow(int x, int y, int width, int height) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(connection_, window);
    sync();
    return window;
  }

  // The X resources as xrdb would leave them.
  void setResources(const std::string& text) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen_->root,
                        XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
    sync();
  }

  // The root window's cursor, a glyph of the standard cursor font (150: the watch).
  void setRootCursor(std::uint16_t glyph) {
    const xcb_font_t font = xcb_generate_id(connection_);
    xcb_open_font(connection_, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(connection_);
    xcb_create_glyph_cursor(connection_, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xffff,
                            0xffff, 0xffff);
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_CURSOR, &cursor);
    xcb_close_font(connection_, font);
    sync();
  }

  // Waits until the server has handled everything sent so far.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  xcb_gcontext_t gc_;
};

// The BT.601 studio-range values libyuv gives for an RGB colour.
struct Yuv {
  int y, u, v;
};
inline Yuv studioYuv(std::uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16 & 0xff);
  const int g = static_cast<int>(rgb >> 8 & 0xff);
  const int b = static_cast<int>(rgb & 0xff);
  return Yuv{(66 * r + 129 * g + 25 * b + 128) / 256 + 16,
             (-38 * r - 74 * g + 112 * b + 128) / 256 + 128,
             (112 * r - 94 * g - 18 * b + 128) / 256 + 128};
}

}  // namespace tapdeck::testing
