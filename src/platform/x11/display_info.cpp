/*
 * Reads display geometry from an X server and answers from a cache that is filled again only when
 * the server has sent something. The two query functions make blocking round trips and fall back
 * to the root window when RandR yields no usable area. The getters of X11DisplayInfo lock the
 * mutex, let refresh() drain the link and query again on news, then return a copy of the cached
 * value, so a lost server leaves the last good values in place.
 */
#include "platform/x11/display_info.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>

#include "platform/platform_error.hpp"

namespace tapdeck {
namespace {

// The primary output's area, if RandR names a primary output that drives a CRTC.
std::optional<DisplayBounds> primaryOutputBounds(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  // The reply belongs to xcb's cache for this connection, so it is not wrapped in ownReply. It has
  // to be checked first: xcb shuts the whole connection down when a request of an absent extension
  // is sent.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr == nullptr || randr->present == 0) return std::nullopt;

  // Each request needs an id from the reply before it (output, then its CRTC, then the CRTC's
  // area), so the three round trips cannot be sent together.
  auto primary = ownReply(xcb_randr_get_output_primary_reply(
      c, xcb_randr_get_output_primary(c, connection.screen()->root), nullptr));
  if (!primary || primary->output == XCB_NONE) return std::nullopt;

  auto output = ownReply(xcb_randr_get_output_info_reply(
      c, xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), nullptr));
  if (!output || output->crtc == XCB_NONE) return std::nullopt;

  auto crtc = ownReply(xcb_randr_get_crtc_info_reply(
      c, xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc || crtc->width == 0 || crtc->height == 0) return std::nullopt;
  return DisplayBounds{static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                       static_cast<double>(crtc->width), static_cast<double>(crtc->height)};
}

// The CRTC of every connected output that drives one, each CRTC once (outputs that mirror
// each other share it).
std::vector<DisplayBounds> activeOutputBounds(const X11Connection& connection) {
  std::vector<DisplayBounds> displays;
  xcb_connection_t* c = connection.get();
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr == nullptr || randr->present == 0) return displays;
  // The "current" request returns what the server already knows, without making it probe the
  // outputs again.
  auto resources = ownReply(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, connection.screen()->root), nullptr));
  if (!resources) return displays;
  // This points into the resources reply, which must therefore outlive the loop.
  const xcb_randr_output_t* outputs =
      xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  std::vector<xcb_randr_crtc_t> seen;
  for (int index = 0; index < outputCount; ++index) {
    auto output = ownReply(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[index], resources->config_timestamp), nullptr));
    if (!output || output->crtc == XCB_NONE ||
        output->connection != XCB_RANDR_CONNECTION_CONNECTED) {
      continue;
    }
    if (std::find(seen.begin(), seen.end(), output->crtc) != seen.end()) continue;
    // Recorded before its area is read, so a CRTC that is empty or fails to answer is not asked
    // again for a mirroring output.
    seen.push_back(output->crtc);
    auto crtc = ownReply(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->width == 0 || crtc->height == 0) continue;
    displays.push_back(DisplayBounds{static_cast<double>(crtc->x), static_cast<double>(crtc->y),
                                     static_cast<double>(crtc->width),
                                     static_cast<double>(crtc->height)});
  }
  return displays;
}

Result<DisplayBounds> rootBounds(const X11Connection& connection) {
  // The setup data is fixed at connect time; ask for the root's current size instead.
  xcb_connection_t* c = connection.get();
  auto geometry =
      ownReply(xcb_get_geometry_reply(c, xcb_get_geometry(c, connection.screen()->root), nullptr));
  if (!geometry) return PlatformError::unavailable;
  return DisplayBounds{0, 0, static_cast<double>(geometry->width),
                       static_cast<double>(geometry->height)};
}

}  // namespace

// A successful result holds at least one area: with no RandR or no active output, the root window
// stands as the single display.
Result<std::vector<DisplayBounds>> queryActiveDisplays(const X11Connection& connection) {
  if (connection.hasError()) return PlatformError::unavailable;
  auto displays = activeOutputBounds(connection);
  if (!displays.empty()) return displays;
  auto root = rootBounds(connection);
  if (!root) return root.error();
  return std::vector<DisplayBounds>{*root};
}

Result<DisplayBounds> queryMainDisplayBounds(const X11Connection& connection) {
  if (connection.hasError()) return PlatformError::unavailable;
  if (auto primary = primaryOutputBounds(connection)) return *primary;
  return rootBounds(connection);
}

// The bounds read here seed both caches. The link's news is not taken, so the first getter still
// selects the RandR events and reads both values. The connection pointer must not be used after
// the link is moved.
std::unique_ptr<X11DisplayInfo> X11DisplayInfo::connect(const X11Display& display) {
  X11Link link = display.link();
  const X11Connection* connection = link.get();
  if (connection == nullptr) return nullptr;
  auto bounds = queryMainDisplayBounds(*connection);
  if (!bounds) return nullptr;
  return std::unique_ptr<X11DisplayInfo>(new X11DisplayInfo(std::move(link), *bounds));
}

void X11DisplayInfo::refresh() const {
  const X11Connection* connection = link_.get();
  // The link's get() has to run before takeNews(), because it is what reads the server's events
  // and sets the flag.
  if (connection == nullptr || !link_.takeNews()) return;
  xcb_connection_t* c = connection->get();
  // Asked again on every news: a new connection must ask anew, and asking twice is harmless.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr != nullptr && randr->present != 0) {
    xcb_randr_select_input(c, connection->screen()->root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  // Selected before reading, so that a change in between is news the next time.
  if (auto bounds = queryMainDisplayBounds(*connection)) last_ = *bounds;
  // A query that fails leaves the previous value standing, for each of the two caches on its own.
  if (auto displays = queryActiveDisplays(*connection)) lastActive_ = std::move(*displays);
}

DisplayBounds X11DisplayInfo::mainDisplayBounds() const {
  std::lock_guard lock(mutex_);
  refresh();
  return last_;
}

std::vector<DisplayBounds> X11DisplayInfo::activeDisplays() const {
  std::lock_guard lock(mutex_);
  refresh();
  return lastActive_;
}

}  // namespace tapdeck
