/*
 * Grabs the main display's pixels over an X connection the grabber owns, choosing at run time
 * between shared memory and plain GetImage replies. Opening it checks the pixel layout, turns on
 * the extensions the server has and reads the geometry. After that hasChanges() drains the events
 * into two flags, one for new pixels and one for stale geometry, and grab() clears the first
 * before it reads. A failed grab sets both again, so the next hasChanges() call measures the
 * display afresh before another try.
 */
#include "platform/x11/capture/screen_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <utility>

#include "core/log.hpp"
#include "platform/x11/display_info.hpp"

namespace tapdeck {
namespace {

// xcb replies are allocated with malloc, so free must release them. A null reply becomes an empty
// pointer that callers can test.
template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> own(Reply* reply) {
  return {reply, &std::free};
}

// The root depth's pixels are 4 bytes, least significant first: B, G, R, X in memory.
bool pixelsAreBgrx(xcb_connection_t* c, const xcb_screen_t* screen) {
  // The image byte order holds for the whole server, but bits per pixel depend on the depth: a
  // root of depth 24 stored in 32 bits passes, one of depth 16 stored in 16 bits does not.
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
       xcb_format_next(&formats)) {
    if (formats.data->depth == screen->root_depth) return formats.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

std::unique_ptr<X11ScreenGrabber> X11ScreenGrabber::open(const X11Display& display,
                                                         std::string& error) {
  auto connection = display.openConnection();
  if (!connection) {
    error = "no X server answers";
    return nullptr;
  }
  std::unique_ptr<X11ScreenGrabber> grabber(new X11ScreenGrabber(std::move(*connection)));
  // On failure the half-built grabber is destroyed here, which also closes its connection.
  if (!grabber->setUp(error)) return nullptr;
  return grabber;
}

bool X11ScreenGrabber::setUp(std::string& error) {
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.screen()->root;
  if (!pixelsAreBgrx(c, connection_.screen())) {
    error = "the X server's pixels are not 32-bit little-endian";
    return false;
  }
  // Each extension's version must be asked before its requests are used.
  const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (damage != nullptr && damage->present != 0) {
    auto version = own(xcb_damage_query_version_reply(
        c, xcb_damage_query_version(c, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    if (version) {
      damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
      // From here a nonzero damage_ also means that DAMAGE is in use; hasChanges() and grab() test
      // it that way.
      damage_ = xcb_generate_id(c);
      // One event when the damaged region stops being empty; subtracting it re-arms it.
      xcb_damage_create(c, damage_, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
  }
  if (damage_ == 0) logger("screen")->warn("the X server has no DAMAGE: every frame is new");
  const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr != nullptr && randr->present != 0) {
    randr_ = true;
    // Only the base is kept: RandR has two event codes, and hasChanges() adds the offset of each.
    randrEvent_ = randr->first_event;
    xcb_randr_select_input(c, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm != nullptr && shm->present != 0) {
    shmOffered_ = own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr)) != nullptr;
  }
  // Must follow the MIT-SHM query, because the segment is made in here only if shmOffered_ is
  // already set.
  readGeometry();
  if (bounds_.width <= 0 || bounds_.height <= 0) {
    error = "the X server reports no display";
    return false;
  }
  return true;
}

X11ScreenGrabber::~X11ScreenGrabber() { detachSegment(); }

void X11ScreenGrabber::readGeometry() {
  // A new size or place means a new picture even if no damage is reported, so changed_ is set too.
  // If the bounds cannot be read, the old ones stay in use until a notification or a failed grab
  // marks them stale again.
  geometryStale_ = false;
  changed_ = true;
  auto bounds = queryMainDisplayBounds(connection_);
  if (!bounds) return;
  bounds_ = *bounds;
  // Widened before multiplying, so a large display cannot overflow int. A smaller display keeps
  // the segment: 1920x1080 needs 8294400 bytes, and 1280x720 then fits with its 3686400.
  const auto bytes =
      static_cast<std::size_t>(bounds_.width) * static_cast<std::size_t>(bounds_.height) * 4;
  if (shmOffered_ && bytes > memoryBytes_) attachSegment(bytes);
}

void X11ScreenGrabber::attachSegment(std::size_t bytes) {
  // The old segment goes first, so each failure below leaves segment_ at 0 and grab() on the
  // GetImage path. Clearing shmOffered_ makes that choice last for the life of the grabber.
  detachSegment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    logger("screen")->warn("no shared memory for the capture; using GetImage");
    shmOffered_ = false;
    return;
  }
  void* memory = shmat(id, nullptr, 0);
  xcb_connection_t* c = connection_.get();
  const std::uint32_t segment = xcb_generate_id(c);
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> refused{nullptr, &std::free};
  if (memory != reinterpret_cast<void*>(-1)) {
    // The checked request waits for the server's answer, so the server has attached or refused
    // before the segment is marked for removal.
    refused.reset(xcb_request_check(c, xcb_shm_attach_checked(c, segment, id, 0)));
  }
  // Marked for removal at once: it goes when both sides have let go, even if we crash.
  shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1) || refused) {
    // A server on another machine (or in another IPC namespace) cannot see the segment.
    if (memory != reinterpret_cast<void*>(-1)) shmdt(memory);
    logger("screen")->warn("the X server cannot attach shared memory; using GetImage");
    shmOffered_ = false;
    return;
  }
  // Set together and only on success: a nonzero segment_ promises a mapping of memoryBytes_ bytes.
  segment_ = segment;
  memory_ = static_cast<std::uint8_t*>(memory);
  memoryBytes_ = bytes;
}

void X11ScreenGrabber::detachSegment() {
  if (segment_ == 0) return;
  // A broken connection takes no more requests, but the mapping on this side still has to be
  // released.
  if (!connection_.hasError()) {
    xcb_shm_detach(connection_.get(), segment_);
    xcb_flush(connection_.get());
  }
  shmdt(memory_);
  segment_ = 0;
  memory_ = nullptr;
  memoryBytes_ = 0;
}

bool X11ScreenGrabber::hasChanges() {
  xcb_connection_t* c = connection_.get();
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    // The top bit only marks events that another client sent, so it is masked off before
    // comparing.
    const std::uint8_t type = event->response_type & 0x7f;
    if (damage_ != 0 && type == damageEvent_) {
      changed_ = true;
    } else if (randr_ && (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                          type == randrEvent_ + XCB_RANDR_NOTIFY)) {
      geometryStale_ = true;
    }
    std::free(event);
  }
  // Done after the drain, so a burst of notifications costs one geometry query. Without DAMAGE the
  // answer below is true on every call.
  if (geometryStale_ && !connection_.hasError()) readGeometry();
  return changed_ || damage_ == 0;
}

std::optional<X11ScreenGrabber::Image> X11ScreenGrabber::grab() {
  if (connection_.hasError()) return std::nullopt;
  xcb_connection_t* c = connection_.get();
  // Cleared before reading, so that a change while the pixels are read is news next time.
  if (damage_ != 0) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  changed_ = false;
  const xcb_window_t root = connection_.screen()->root;
  const auto x = static_cast<std::int16_t>(bounds_.x);
  const auto y = static_cast<std::int16_t>(bounds_.y);
  const auto width = static_cast<std::uint16_t>(bounds_.width);
  const auto height = static_cast<std::uint16_t>(bounds_.height);
  // Rows have no padding at 4 bytes a pixel: a width of 1920 gives a stride of 7680.
  Image image{nullptr, width * 4, width, height};
  if (segment_ != 0) {
    // The server writes the pixels into the segment before it replies, so memory_ holds the
    // picture once the reply is here. The reply itself carries no pixels and can be freed.
    auto reply =
        own(xcb_shm_get_image_reply(c,
                                    xcb_shm_get_image(c, root, x, y, width, height, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
                                    nullptr));
    image.pixels = memory_;
    if (reply) return image;
  } else {
    image_ = own(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, width, height, ~0u), nullptr));
    // The reply must hold every row the caller will read; a shorter one counts as a failed grab.
    if (image_ && static_cast<std::size_t>(xcb_get_image_data_length(image_.get())) >=
                      static_cast<std::size_t>(image.stride) * height) {
      image.pixels = xcb_get_image_data(image_.get());
      return image;
    }
  }
  // Most likely the display shrank under us: its size is asked again before the next grab.
  geometryStale_ = true;
  // The damage was already subtracted above, so without this the change would be forgotten until
  // something else was drawn.
  changed_ = true;
  return std::nullopt;
}

}  // namespace tapdeck
