#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/screen_capture.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// Capture of the X server's main display. Each stream runs a thread of its own with a
// connection of its own (X11ScreenGrabber): at most maxFramesPerSecond (capped at 60) times a
// second it asks DAMAGE whether anything changed, and only then reads the pixels, converts and
// scales them to the configured size (BgraFrameConverter) and posts a complete frame to the
// queue; otherwise it posts an idle frame without a picture. While two frames are still
// waiting on the queue it skips the tick, keeping the change for later, so a slow queue never
// gathers a backlog. A server that goes away ends the stream with one stop report.
//
// Access needs no permission on X: a server that answers can be captured. There is one
// display, mainDisplayID(), and it is the main display whatever RandR makes of it later.
class X11ScreenCapture final : public ScreenCapture {
 public:
  static constexpr std::uint32_t mainDisplay = 1;

  explicit X11ScreenCapture(X11Display display);
  // Stops what still runs and joins every capture thread.
  ~X11ScreenCapture() override;

  bool preflightAccess() override;
  bool requestAccess() override { return preflightAccess(); }
  std::optional<std::string> accessSettingsURL() const override { return std::nullopt; }
  // The main display with the desktop's scale (1, or 2 where Xft.dpi is 192 or more), its
  // size in points being its pixels divided by that scale: points times scale, the picture
  // size a stream asks for at most, is then never larger than the display itself, and the
  // cursor's points (X11CursorImageSource) are measured the same way.
  Displays shareableDisplays() override;
  std::uint32_t mainDisplayID() const override { return mainDisplay; }
  void startCapture(const CaptureDisplay& display, const CaptureConfiguration& configuration,
                    SerialQueue& queue, FrameHandler onFrame, StopHandler onStop,
                    StartHandler done) override;

 private:
  struct Threads;

  const X11Display display_;
  std::unique_ptr<Threads> threads_;
};

}  // namespace tapdeck
