/*
 * Switches the display off through DPMS after checking that the server and its display support it,
 * and returns an empty string on success or a sentence naming the step that failed.
 */
#include "platform/x11/dpms.hpp"

#include <xcb/dpms.h>

#include <cstdlib>

namespace tapdeck {

X11Dpms::X11Dpms(const X11Display& display) : link_(display.link()) {}

std::string X11Dpms::blankNow() {
  std::lock_guard lock(mutex_);
  const X11Connection* x11 = link_.get();
  if (x11 == nullptr) return "no X server answers";
  xcb_connection_t* c = x11->get();
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_dpms_id);
  if (extension == nullptr || !extension->present) return "this X server offers no DPMS";
  std::unique_ptr<xcb_dpms_capable_reply_t, decltype(&std::free)> capable(
      xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr), &std::free);
  if (!capable || !capable->capable) return "this X server's display has no DPMS levels";
  std::unique_ptr<xcb_dpms_info_reply_t, decltype(&std::free)> info(
      xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr), &std::free);
  // An unreadable state is no reason to stop: the forced level below is tried either way.
  if (info && !info->state) xcb_dpms_enable(c);
  // The checked form makes xcb wait for the server's verdict, so a refusal is returned here
  // instead of arriving later as an event.
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
      xcb_request_check(c, xcb_dpms_force_level_checked(c, XCB_DPMS_DPMS_MODE_OFF)), &std::free);
  if (error) {
    return "the X server refused DPMS off (error " + std::to_string(error->error_code) + ")";
  }
  return "";
}

}  // namespace tapdeck
