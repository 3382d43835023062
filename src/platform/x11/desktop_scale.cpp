/*
 * Finds the desktop's scale by fetching the root window's resource text and scanning it line by
 * line for the font resolution. The first matching line decides, and a missing property or entry
 * gives 1.
 */
#include "platform/x11/desktop_scale.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace tapdeck {

double desktopScaleFromResources(std::string_view resources) {
  constexpr std::string_view key = "Xft.dpi:";
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
    if (line.substr(0, key.size()) != key) continue;
    // Copied because strtod needs a terminated string. It skips leading blanks and yields 0 for
    // text that is no number, which gives scale 1; 144 also gives 1.
    const std::string value(line.substr(key.size()));
    return std::strtod(value.c_str(), nullptr) >= 192 ? 2 : 1;
  }
  return 1;
}

double desktopScale(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(
          c,
          xcb_get_property(c, 0, connection.screen()->root, XCB_ATOM_RESOURCE_MANAGER,
                           XCB_ATOM_STRING, 0, 1 << 20),
          nullptr),
      &std::free);
  if (!reply || reply->format != 8) return 1;
  return desktopScaleFromResources(
      std::string_view(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))));
}

}  // namespace tapdeck
