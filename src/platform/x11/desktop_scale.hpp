#pragma once

#include <string_view>

#include "platform/x11/display.hpp"

namespace tapdeck {

// Pixels per point as the desktop declares it: 2 when the X resources (the RESOURCE_MANAGER
// property of the root window, as xrdb leaves it) set Xft.dpi to 192 or more, else 1.
double desktopScale(const X11Connection& connection);
double desktopScaleFromResources(std::string_view resources);

}  // namespace tapdeck
