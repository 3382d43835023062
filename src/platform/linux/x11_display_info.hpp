#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/display_info.hpp"
#include "platform/linux/x11_connection.hpp"

namespace tapdeck {

// The main display's bounds read from the X server at every call: the RandR primary
// output's area when one is set, otherwise the whole root window. X pixels are points.
class X11DisplayInfo final : public DisplayInfo {
 public:
  // Nothing when no X server answers at displayName (nothing: $DISPLAY).
  static std::unique_ptr<X11DisplayInfo> connect(const std::optional<std::string>& displayName);

  // When the server stops answering, the last bounds read are kept.
  DisplayBounds mainDisplayBounds() const override;

 private:
  X11DisplayInfo(X11Connection connection, DisplayBounds initial)
      : connection_(std::move(connection)), last_(initial) {}

  mutable std::mutex mutex_;
  X11Connection connection_;
  mutable DisplayBounds last_;
};

// One query of the main display's bounds on connection.
Result<DisplayBounds> queryMainDisplayBounds(const X11Connection& connection);

}  // namespace tapdeck
