/*
 * Keeps a copy of the server's keymap and group, and tells observers when it has really changed. A
 * thread polls the connection and posts readNow() to the queue, where pump() hands events to
 * handle(); that marks the keymap stale or copies in a new group, and arms a timer. settle() then
 * reloads, moves live_ to reported_ and compares fingerprints, while current() reloads at once for
 * a caller that cannot wait. Losing the server drops the session and starts retries; a new
 * connection is set up from scratch inside pump().
 */
#include "platform/x11/keymap.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>

// xcb's XKB header names a struct member after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "core/weak_call.hpp"

namespace tapdeck {
namespace {

// The fields every XKB event begins with.
struct XkbEventHeader {
  std::uint8_t responseType;
  // XKB events share one response type; this byte tells them apart.
  std::uint8_t xkbType;
  std::uint16_t sequence;
  xcb_timestamp_t time;
  std::uint8_t deviceID;
};

// Group parts only, so that pressing Shift or Caps Lock does not send a state event here.
constexpr std::uint16_t groupStateParts =
    XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE |
    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;

struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePointer = std::unique_ptr<xkb_state, StateDeleter>;

// _XKB_RULES_NAMES on the root window: rules, model, layout, variant, options, each ended by a
// NUL. Missing parts stay empty.
std::array<std::string, 5> readRulesNames(xcb_connection_t* c, xcb_window_t root) {
  std::array<std::string, 5> names;
  static constexpr std::string_view atomName = "_XKB_RULES_NAMES";
  // The 1 asks for an existing atom only: when no client has ever named it, there is no property
  // to read and the names stay empty.
  auto atom = ownReply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, atomName.size(), atomName.data()), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return names;
  // The length counts 4-byte units, so at most 4096 bytes are read.
  auto property = ownReply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr));
  if (!property || property->format != 8) return names;
  const auto* data = static_cast<const char*>(xcb_get_property_value(property.get()));
  std::string_view value(data, xcb_get_property_value_length(property.get()));
  // For "evdev", "pc105", "us,de", each ended by a NUL, names[1] becomes "pc105" and names[2]
  // "us,de". An empty part still takes its place, so later parts keep their index; a value without
  // a final NUL gives its rest to the current name and ends the loop.
  for (auto& name : names) {
    const auto end = value.find('\0');
    name = std::string(value.substr(0, end));
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return names;
}

// Watches a descriptor on a thread of its own and tells onReadable (on that thread) when it
// has something to read (or has ended); then waits for rearm() before watching again, so that
// the reader, on another thread, can take what is there first.
class ReadableWatch {
 public:
  ReadableWatch(int fd, std::function<void()> onReadable)
      : fd_(fd), onReadable_(std::move(onReadable)) {
    if (::pipe2(wake_.data(), O_CLOEXEC) != 0) {
      logger("platform")->warn("cannot watch the X connection: pipe2 failed");
      // No thread runs then: the server's events are read only when some caller reaches pump(),
      // and rearm() has no effect.
      return;
    }
    thread_ = std::thread([this] {
      nameThisThread("td-x11-keymap");
      loop();
    });
  }
  ~ReadableWatch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // The thread waits in one of two places, so both are woken: the condition variable while
    // disarmed, the pipe while in poll(). The join comes before the closes, since poll() may still
    // be using the pipe.
    changed_.notify_all();
    if (wake_[1] >= 0) {
      const char byte = 0;
      [[maybe_unused]] auto written = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  ReadableWatch(const ReadableWatch&) = delete;
  ReadableWatch& operator=(const ReadableWatch&) = delete;

  void rearm() {
    {
      std::lock_guard lock(mutex_);
      armed_ = true;
    }
    changed_.notify_all();
  }

 private:
  void loop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return armed_ || stopping_; });
        if (stopping_) return;
      }
      std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
      // poll() only looks and leaves the bytes to the reader. It has no timeout; a new event, the
      // end of the connection or the wake pipe ends it.
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The destructor alone writes to the pipe, so this means stop.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        {
          std::lock_guard lock(mutex_);
          // Disarmed before the call, not after: the reader may call rearm() before onReadable_
          // returns, and a later write here would undo that and leave the thread waiting. Staying
          // armed would make poll() return at once, over and over, for bytes not yet taken.
          armed_ = false;
        }
        onReadable_();
      }
    }
  }

  const int fd_;
  const std::function<void()> onReadable_;
  std::array<int, 2> wake_{-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

// What one connection to the server has set up.
struct X11KeymapWatcher::Session {
  std::int32_t deviceID = -1;
  std::uint8_t xkbEventBase = 0;
  // Destroying the session joins this thread, which therefore must not be the one that destroys
  // it.
  std::unique_ptr<ReadableWatch> watch;
};

std::shared_ptr<X11KeymapWatcher> X11KeymapWatcher::create(const X11Display& display,
                                                           SerialQueue& mainQueue, Timing timing) {
  std::shared_ptr<X11KeymapWatcher> watcher(
      new X11KeymapWatcher(display.link(), mainQueue, timing));
  // pump() needs weak_from_this(), so it runs here and not in the constructor. Recording the first
  // keymap as seen keeps the notification that pump() posts from telling observers about a keymap
  // they can already read.
  if (watcher->pump() != nullptr) watcher->lastSeen_ = fingerprintOf(*watcher->reported_);
  return watcher;
}

X11KeymapWatcher::X11KeymapWatcher(X11Link link, SerialQueue& queue, Timing timing)
    : link_(std::move(link)),
      queue_(queue),
      timing_(timing),
      context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS), &xkb_context_unref) {}

X11KeymapWatcher::~X11KeymapWatcher() {
  settleTimer_.cancel();
  retryTimer_.cancel();
}

const X11Connection* X11KeymapWatcher::pump() {
  // Noted before get(), to tell a session of the old connection from one made below.
  const bool had = session_ != nullptr;
  const X11Connection* connection = link_.get([this](const xcb_generic_event_t& event) {
    if (session_) handle(event);
  });
  if (link_.takeReconnected()) {
    // Whatever was set up on a previous connection went with it.
    if (had) lose();
    if (connection != nullptr && setUp(*connection)) {
      retryTimer_.cancel();
      // Whoever brought it back here has the new keymap; the observers learn of it next turn.
      queue_.post(weakCall(weak_from_this(), &X11KeymapWatcher::notifyIfChanged));
    }
  } else if (connection == nullptr && had) {
    // Dropped at once, so that no caller is given a keymap of a server that is gone.
    lose();
  }
  // A non-null result also means that session_, live_ and reported_ are set; callers rely on this.
  return session_ ? connection : nullptr;
}

bool X11KeymapWatcher::setUp(const X11Connection& connection) {
  // Without a context no keymap can be compiled.
  if (!context_) return false;
  xcb_connection_t* c = connection.get();
  auto session = std::make_unique<Session>();
  if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                  &session->xkbEventBase, nullptr) == 0) {
    // Warned about once per watcher, as setUp() runs again on every new connection.
    if (!warnedNoXkb_) logger("platform")->warn("the X server offers no usable XKB extension");
    warnedNoXkb_ = true;
    return false;
  }
  session->deviceID = xkb_x11_get_core_keyboard_device_id(c);
  // Events are selected before the first load, so that a change made in between is reported and
  // not missed.
  if (session->deviceID < 0 || !selectEvents(connection)) return false;
  // In place before load(), which takes the device from it, and taken back if that fails: a
  // session without a keymap must not remain.
  session_ = std::move(session);
  live_ = load(connection);
  if (!live_) {
    session_.reset();
    return false;
  }
  reported_ = live_;
  stale_ = false;
  // Started last, when there is a keymap to update. The callback runs on the watch's thread, so it
  // touches nothing of the watcher itself and only posts to the queue.
  session_->watch = std::make_unique<ReadableWatch>(
      xcb_get_file_descriptor(c), [&queue = queue_, weak = weak_from_this()] {
        queue.post(weakCall(weak, &X11KeymapWatcher::readNow));
      });
  return true;
}

bool X11KeymapWatcher::selectEvents(const X11Connection& connection) {
  // Any new keyboard (the active device switches between a real keyboard and XTEST's, and
  // their maps may differ), any change of the map, and the group.
  constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                   XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr std::uint16_t newKeyboardDetails =
      XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
  constexpr std::uint16_t mapParts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
      XCB_XKB_MAP_PART_KEY_BEHAVIORS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
      XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = newKeyboardDetails;
  details.newKeyboardDetails = newKeyboardDetails;
  details.affectState = groupStateParts;
  details.stateDetails = groupStateParts;
  xcb_connection_t* c = connection.get();
  // The two zeros are the clear and select-all masks: the parts are named one by one instead, map
  // parts as arguments and the rest through details. The checked request waits for the server's
  // answer, so a refusal shows here and not as a later event.
  auto error = ownReply(
      xcb_request_check(c, xcb_xkb_select_events_aux_checked(c, XCB_XKB_ID_USE_CORE_KBD, events, 0,
                                                             0, mapParts, mapParts, &details)));
  return !error;
}

// Reads the keymap, the group and the rules names from the server.
std::shared_ptr<const XkbKeymapState> X11KeymapWatcher::load(const X11Connection& connection) {
  xcb_connection_t* c = connection.get();
  // The keymap is shared by later copies of the state, so a group change keeps the same pointer
  // and a reload brings a new one; X11Keyboard tells them apart by that.
  std::shared_ptr<xkb_keymap> keymap(
      xkb_x11_keymap_new_from_device(context_.get(), c, session_->deviceID,
                                     XKB_KEYMAP_COMPILE_NO_FLAGS),
      &xkb_keymap_unref);
  if (!keymap) return nullptr;
  StatePointer server(xkb_x11_state_new_from_device(keymap.get(), c, session_->deviceID));
  if (!server) return nullptr;
  auto state = std::make_shared<XkbKeymapState>();
  state->keymap = std::move(keymap);
  // Base, latched and locked group are kept apart, as state events report them; the effective
  // group is their sum, brought into the range of the keymap's layouts.
  state->baseGroup = static_cast<std::int32_t>(
      xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_DEPRESSED));
  state->latchedGroup =
      static_cast<std::int32_t>(xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_LATCHED));
  state->lockedGroup =
      static_cast<std::int32_t>(xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_LOCKED));
  const auto names = readRulesNames(c, connection.screen()->root);
  state->model = names[1];
  state->layouts = names[2];
  return state;
}

void X11KeymapWatcher::handle(const xcb_generic_event_t& event) {
  // The top bit marks events sent by another client and is not part of the type.
  if ((event.response_type & 0x7f) != session_->xkbEventBase) return;
  const auto& header = reinterpret_cast<const XkbEventHeader&>(event);
  switch (header.xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
      stale_ = true;
      break;
    case XCB_XKB_MAP_NOTIFY:
      // Returns without arming the timer: a spare key bound for one character must cost neither a
      // reload nor a notification.
      if (onlyOwnKeys(event)) return;
      stale_ = true;
      break;
    case XCB_XKB_STATE_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
      if (!live_) return;
      // A new object, because current() has handed out the old one and its holders expect it to
      // stay as it was.
      auto state = std::make_shared<XkbKeymapState>(*live_);
      state->baseGroup = notify.baseGroup;
      state->latchedGroup = notify.latchedGroup;
      state->lockedGroup = notify.lockedGroup;
      live_ = std::move(state);
      break;
    }
    default:
      return;
  }
  // Nothing is loaded here: loading takes round trips, and a layout switch sends several events
  // that one reload can cover.
  armSettle();
}

// Rebinding a key also recomputes its type, actions and so on: all within its range.
bool X11KeymapWatcher::onlyOwnKeys(const xcb_generic_event_t& event) const {
  // With no keys declared as ours, every map change is foreign.
  if (!own_) return false;
  const auto& map = reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event);
  auto ours = [this](unsigned first, unsigned count) {
    for (unsigned key = first; key < first + count; ++key) {
      if (!own_(static_cast<xcb_keycode_t>(key))) return false;
    }
    return true;
  };
  // An empty range passes, so the last condition is needed: a change of key types alone has
  // nKeySyms 0 and would otherwise count as ours. A rebinding of spare key 200 gives firstKeySym
  // 200 and nKeySyms 1, and passes if the other ranges are empty or ours too.
  return ours(map.firstKeySym, map.nKeySyms) && ours(map.firstKeyAct, map.nKeyActs) &&
         ours(map.firstKeyBehavior, map.nKeyBehavior) &&
         ours(map.firstKeyExplicit, map.nKeyExplicit) &&
         ours(map.firstModMapKey, map.nModMapKeys) && ours(map.firstVModMapKey, map.nVModMapKeys) &&
         map.nKeySyms > 0;
}

void X11KeymapWatcher::reloadIfStale() {
  if (!stale_) return;
  const X11Connection* connection = pump();
  if (connection == nullptr) return;
  // Cleared after pump(), since the load below covers what that has just read. A change arriving
  // during the load marks the keymap stale again at a later pump().
  stale_ = false;
  if (auto state = load(*connection)) {
    live_ = std::move(state);
  } else if (connection->hasError()) {
    pump();  // the server went away in the middle
  }
  // Otherwise the server sent no usable keymap: the last one stands.
}

std::shared_ptr<const XkbKeymapState> X11KeymapWatcher::current() {
  if (pump() == nullptr) return nullptr;
  // May lose the server on the way; live_ is then null, and so is the result. reported_ is left
  // alone, so observers still hear of the change when the burst settles.
  reloadIfStale();
  return live_;
}

bool X11KeymapWatcher::reach() {
  if (session_) return true;
  if (pump() == nullptr) return false;
  // Found back here rather than by the retry timer: the caller reads the new keymap now.
  lastSeen_ = fingerprintOf(*reported_);
  return true;
}

Subscription X11KeymapWatcher::observe(std::function<void()> onChange) {
  const std::uint64_t id = observers_->nextID++;
  observers_->handlers.emplace(id, std::move(onChange));
  // Held weakly, so that a subscription may outlive the watcher.
  return Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
    if (auto observers = weak.lock()) observers->handlers.erase(id);
  });
}

void X11KeymapWatcher::readPendingNotifications() {
  if (const X11Connection* connection = pump()) {
    xcb_connection_t* c = connection->get();
    // The reply itself is of no use. The server answers in order, so once it is here, events sent
    // before it have arrived too and the second pump() handles them.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  pump();
}

// On the queue: the watch saw something to read.
void X11KeymapWatcher::readNow() {
  if (!session_) return;
  pump();
  // Rearmed only after reading, or the thread would wake again for the same bytes. pump() may have
  // ended the session, hence the second check.
  if (session_) session_->watch->rearm();
}

void X11KeymapWatcher::armSettle() {
  // A timer already running is left as it is: the delay counts from the first event of a burst, so
  // a steady stream of events cannot put the reload off for ever.
  if (!settleTimer_.isValid() || settleTimer_.isCancelled()) {
    settleTimer_ =
        queue_.after(timing_.settleDelay, weakCall(weak_from_this(), &X11KeymapWatcher::settle));
  }
}

// The end of a burst: reload what changed, and tell the observers if it now differs from what
// they last saw.
void X11KeymapWatcher::settle() {
  // Reset first, so that events read by the calls below can arm a new timer.
  settleTimer_ = {};
  if (!session_) return;
  reloadIfStale();
  // Events that arrived during the reload's round trips.
  if (pump() == nullptr) return;
  reported_ = live_;
  notifyIfChanged();
}

void X11KeymapWatcher::lose() {
  // lastSeen_ is kept on purpose: if the server comes back with the same keymap and group,
  // observers are not told.
  session_.reset();
  live_.reset();
  reported_.reset();
  stale_ = false;
  settleTimer_.cancel();
  scheduleRetry();
}

void X11KeymapWatcher::scheduleRetry() {
  retryTimer_ =
      queue_.after(timing_.reconnectDelay, weakCall(weak_from_this(), &X11KeymapWatcher::retry));
}

void X11KeymapWatcher::retry() {
  // Another caller may have brought the session back in the meantime.
  if (session_) return;
  if (pump() == nullptr) scheduleRetry();
}

void X11KeymapWatcher::notifyIfChanged() {
  if (!reported_) return;
  std::string fingerprint = fingerprintOf(*reported_);
  // A burst that ends where it began, such as a switch to another group and back, tells nobody.
  if (fingerprint == lastSeen_) return;
  lastSeen_ = std::move(fingerprint);
  // Handlers may subscribe or cancel: call those present now, if still present then.
  std::vector<std::uint64_t> ids;
  for (const auto& entry : observers_->handlers) ids.push_back(entry.first);
  // A reference of its own, so that the handlers' map survives a handler that lets go of the
  // watcher.
  const auto observers = observers_;
  for (std::uint64_t id : ids) {
    auto found = observers->handlers.find(id);
    if (found == observers->handlers.end()) continue;
    // Copied, because a handler that cancels its own subscription erases the stored one while it
    // runs.
    auto handler = found->second;
    handler();
  }
}

std::string X11KeymapWatcher::fingerprintOf(const XkbKeymapState& state) {
  // The parts are joined by NULs so that they cannot run together: model "a" with layouts "bc"
  // differs from "ab" with "c".
  std::string text;
  if (char* keymap = xkb_keymap_get_as_string(state.keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1)) {
    text = keymap;
    std::free(keymap);
  }
  StatePointer probe(xkb_state_new(state.keymap.get()));
  if (probe) {
    // Only the effective group counts: with two layouts, base 1 and locked 0 give the same
    // fingerprint as base 0 and locked 1, since both type with the second layout.
    xkb_state_update_mask(probe.get(), 0, 0, 0, static_cast<xkb_layout_index_t>(state.baseGroup),
                          static_cast<xkb_layout_index_t>(state.latchedGroup),
                          static_cast<xkb_layout_index_t>(state.lockedGroup));
    (text += '\0') +=
        std::to_string(xkb_state_serialize_layout(probe.get(), XKB_STATE_LAYOUT_EFFECTIVE));
  }
  (text += '\0') += state.model;
  (text += '\0') += state.layouts;
  return text;
}

}  // namespace tapdeck
