#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/display_info.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// Reads the main display's pixels (the RandR primary output; the whole root window without
// RandR) on a connection of its own: through a MIT-SHM segment where the server offers it,
// else with GetImage. DAMAGE on the root window tells whether anything changed since the last
// grab, and RandR's notifications whether the display's size or place changed; the segment is
// made anew for a larger display. One thread.
class X11ScreenGrabber {
 public:
  // 32-bit pixels, bytes B, G, R, X; valid until the next grab().
  struct Image {
    const std::uint8_t* pixels = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
  };

  // Nothing, with the reason in error, when no server answers or its pixels are not 32-bit
  // little-endian.
  static std::unique_ptr<X11ScreenGrabber> open(const X11Display& display, std::string& error);
  ~X11ScreenGrabber();
  X11ScreenGrabber(const X11ScreenGrabber&) = delete;
  X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

  // Reads what the server has sent: true when the screen may have changed since the last
  // grab (always before the first one).
  bool hasChanges();
  // The main display's pixels now; nothing when the server refused (it will be asked again
  // with fresh geometry) or has gone away.
  std::optional<Image> grab();
  bool serverGone() const { return connection_.hasError(); }
  bool usesSharedMemory() const { return segment_ != 0; }
  DisplayBounds bounds() const { return bounds_; }

 private:
  explicit X11ScreenGrabber(X11Connection connection) : connection_(std::move(connection)) {}
  bool setUp(std::string& error);
  void readGeometry();
  void attachSegment(std::size_t bytes);
  void detachSegment();

  X11Connection connection_;
  std::uint8_t damageEvent_ = 0;
  std::uint8_t randrEvent_ = 0;
  bool randr_ = false;
  bool shmOffered_ = false;
  std::uint32_t damage_ = 0;
  DisplayBounds bounds_;
  bool changed_ = true;
  bool geometryStale_ = false;
  // The MIT-SHM segment (0: none) and its mapping.
  std::uint32_t segment_ = 0;
  std::uint8_t* memory_ = nullptr;
  std::size_t memoryBytes_ = 0;
  // Without MIT-SHM: the last GetImage reply, which holds the pixels.
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image_{nullptr, &std::free};
};

}  // namespace tapdeck
