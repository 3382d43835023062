#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/display_info.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {

// The main display's bounds and the active displays, from the X server on one connection kept
// for the life of this object: the RandR primary output's area when one is set, otherwise the
// whole root window. X pixels are points. Both are read again only when RandR reports a change
// of the screen, its outputs or CRTCs, or the connection is new: every relative move asks for
// the displays, and three round trips each time were most of the input's added latency.
class X11DisplayInfo final : public DisplayInfo {
 public:
  // Nothing when no X server answers on display now.
  static std::unique_ptr<X11DisplayInfo> connect(const X11Display& display);

  // While the server is gone the last bounds read are kept; a server that is back is used.
  DisplayBounds mainDisplayBounds() const override;
  // The CRTC areas of RandR's active outputs, in its order of outputs; the whole root window
  // without RandR. Kept like the main bounds while the server is gone.
  std::vector<DisplayBounds> activeDisplays() const override;

 private:
  X11DisplayInfo(X11Link link, DisplayBounds initial) : link_(std::move(link)), last_(initial) {}
  // With the mutex held: reads both again when the server has news.
  void refresh() const;

  mutable std::mutex mutex_;
  mutable X11Link link_;
  mutable DisplayBounds last_;
  mutable std::vector<DisplayBounds> lastActive_{last_};
};

// One query of the main display's bounds on connection.
Result<DisplayBounds> queryMainDisplayBounds(const X11Connection& connection);
// One query of every active display's bounds on connection.
Result<std::vector<DisplayBounds>> queryActiveDisplays(const X11Connection& connection);

}  // namespace tapdeck
