#pragma once

#include <optional>

#include "core/bytes.hpp"

namespace tapdeck {

// The pointer's current picture as the desktop shows it.
struct CursorImage {
  double widthPoints = 0;
  double heightPoints = 0;
  double hotSpotX = 0;  // points from the image's top-left corner
  double hotSpotY = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  // Straight (not premultiplied) RGBA, pixelWidth × pixelHeight × 4 bytes, rows top down.
  // Equal bytes and sizes mean an unchanged shape.
  Bytes rgba;
};

class CursorImageSource {
 public:
  virtual ~CursorImageSource() = default;

  // Main thread. Nothing when no cursor can be read (none shown, or the desktop refuses).
  virtual std::optional<CursorImage> currentCursor() = 0;
};

}  // namespace tapdeck
