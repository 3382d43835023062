/*
 * Turns key codes into the text the X server's current layout gives them, and tells observers when
 * that layout changes. Engine holds one KeymapSession at a time, with a keymap loaded over a
 * connection of its own. A ReadableWatch thread only polls that connection and posts readNow() to
 * the queue; there the events are drained, noted as pending and, after a short delay, settled into
 * a reload or a new group. A failed connection drops the session, and a timer tries to open
 * another. Engine takes no lock, so its calls and its queued work must not run at the same time.
 */
#include "platform/xkb/key_translator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

// xcb's XKB header names a struct member after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "core/weak_call.hpp"
#include "platform/xkb/key_names.hpp"

namespace tapdeck {
namespace {

// The release function is a template argument, so the deleter has no state to store or to pass in
// when a pointer is made.
template <class T, void (*release)(T*)>
struct Releaser {
  void operator()(T* pointer) const { release(pointer); }
};
using ContextPointer = std::unique_ptr<xkb_context, Releaser<xkb_context, xkb_context_unref>>;
using KeymapPointer = std::unique_ptr<xkb_keymap, Releaser<xkb_keymap, xkb_keymap_unref>>;
using StatePointer = std::unique_ptr<xkb_state, Releaser<xkb_state, xkb_state_unref>>;

// xcb hands out replies and errors as malloc'ed blocks that the caller frees. A null reply may be
// wrapped too: unique_ptr doesn't call its deleter on null, and the callers test for it.
template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> own(Reply* reply) {
  return {reply, &std::free};
}

// What a dead key shows on its key cap: its spacing character where Unicode has one, else its
// combining mark on a dotted circle.
std::string_view deadKeyLabel(xkb_keysym_t keysym) {
  switch (keysym) {
    case XKB_KEY_dead_grave:
      return "`";
    case XKB_KEY_dead_acute:
      return "\u00B4";
    case XKB_KEY_dead_circumflex:
      return "^";
    case XKB_KEY_dead_tilde:
      return "~";
    case XKB_KEY_dead_macron:
      return "\u00AF";
    case XKB_KEY_dead_breve:
      return "\u02D8";
    case XKB_KEY_dead_abovedot:
      return "\u02D9";
    case XKB_KEY_dead_diaeresis:
      return "\u00A8";
    case XKB_KEY_dead_abovering:
      return "\u02DA";
    case XKB_KEY_dead_doubleacute:
      return "\u02DD";
    case XKB_KEY_dead_caron:
      return "\u02C7";
    case XKB_KEY_dead_cedilla:
      return "\u00B8";
    case XKB_KEY_dead_ogonek:
      return "\u02DB";
    case XKB_KEY_dead_iota:
      return "\u037A";
    case XKB_KEY_dead_voiced_sound:
      return "\u309B";
    case XKB_KEY_dead_semivoiced_sound:
      return "\u309C";
    case XKB_KEY_dead_belowdot:
      return "\u25CC\u0323";
    case XKB_KEY_dead_hook:
      return "\u25CC\u0309";
    case XKB_KEY_dead_horn:
      return "\u25CC\u031B";
    case XKB_KEY_dead_stroke:
      return "\u25CC\u0335";
    case XKB_KEY_dead_abovecomma:
      return "\u25CC\u0313";
    case XKB_KEY_dead_abovereversedcomma:
      return "\u25CC\u0314";
    case XKB_KEY_dead_doublegrave:
      return "\u25CC\u030F";
    case XKB_KEY_dead_belowring:
      return "\u25CC\u0325";
    case XKB_KEY_dead_belowmacron:
      return "\u02CD";
    case XKB_KEY_dead_belowcircumflex:
      return "\u25CC\u032D";
    case XKB_KEY_dead_belowtilde:
      return "\u25CC\u0330";
    case XKB_KEY_dead_belowbreve:
      return "\u25CC\u032E";
    case XKB_KEY_dead_belowdiaeresis:
      return "\u25CC\u0324";
    case XKB_KEY_dead_invertedbreve:
      return "\u25CC\u0311";
    case XKB_KEY_dead_belowcomma:
      return "\u25CC\u0326";
    case XKB_KEY_dead_currency:
      return "\u00A4";
    case XKB_KEY_dead_lowline:
      return "_";
    case XKB_KEY_dead_aboveverticalline:
      return "\u02C8";
    case XKB_KEY_dead_belowverticalline:
      return "\u02CC";
    case XKB_KEY_dead_longsolidusoverlay:
      return "\u25CC\u0338";
    case XKB_KEY_dead_a:
      return "a";
    case XKB_KEY_dead_A:
      return "A";
    case XKB_KEY_dead_e:
      return "e";
    case XKB_KEY_dead_E:
      return "E";
    case XKB_KEY_dead_i:
      return "i";
    case XKB_KEY_dead_I:
      return "I";
    case XKB_KEY_dead_o:
      return "o";
    case XKB_KEY_dead_O:
      return "O";
    case XKB_KEY_dead_u:
      return "u";
    case XKB_KEY_dead_U:
      return "U";
    case XKB_KEY_dead_small_schwa:
      return "\u0259";
    case XKB_KEY_dead_capital_schwa:
      return "\u018F";
    case XKB_KEY_dead_greek:
      return "\u00B5";
    // Without a label the dead key adds nothing to the text in translate(), which answers nothing
    // if no other keysym adds any.
    default:
      return {};
  }
}

// Two ranges, because the keysyms between them are the AccessX ones (AccessX_Enable and so on),
// which are not dead keys.
bool isDeadKey(xkb_keysym_t keysym) {
  return (keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_currency) ||
         (keysym >= XKB_KEY_dead_a && keysym <= XKB_KEY_dead_longsolidusoverlay);
}

// The fields every XKB event begins with.
struct XkbEventHeader {
  std::uint8_t responseType;
  // All XKB events share one X event code; this second byte tells them apart.
  std::uint8_t xkbType;
  std::uint16_t sequence;
  xcb_timestamp_t time;
  std::uint8_t deviceID;
};

// Only group parts are asked for: with the modifier parts left out, pressing Shift alone sends no
// state event here.
constexpr std::uint16_t groupStateParts =
    XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE |
    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;

// The server's group, in its three parts; the effective group is derived from them per key.
struct Group {
  // Signed, as the protocol's base and latched groups are.
  std::int32_t base = 0;
  std::int32_t latched = 0;
  std::int32_t locked = 0;
  bool operator==(const Group&) const = default;
};

// Sets probe to the group and to mods, nothing latched or locked.
void setProbe(xkb_state* probe, const Group& group, xkb_mod_mask_t mods) {
  // This call replaces all components of the state, so nothing of the previous question lingers in
  // the probe.
  xkb_state_update_mask(probe, mods, 0, 0, static_cast<xkb_layout_index_t>(group.base),
                        static_cast<xkb_layout_index_t>(group.latched),
                        static_cast<xkb_layout_index_t>(group.locked));
}

// _XKB_RULES_NAMES on the root window: rules, model, layout, variant, options, each ended by a
// NUL. Missing parts stay empty.
std::array<std::string, 5> readRulesNames(xcb_connection_t* c, xcb_window_t root) {
  std::array<std::string, 5> names;
  static constexpr std::string_view atomName = "_XKB_RULES_NAMES";
  // The 1 means only if it exists: an atom nobody has made comes back as XCB_ATOM_NONE instead of
  // being created on the server.
  auto atom = own(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, atomName.size(), atomName.data()), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return names;
  // The length counts 32-bit units, so up to 4096 bytes are read.
  auto property = own(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr));
  // A property that is not set has format 0 and ends here as well, with all names empty.
  if (!property || property->format != 8) return names;
  const auto* data = static_cast<const char*>(xcb_get_property_value(property.get()));
  std::string_view value(data, xcb_get_property_value_length(property.get()));
  // For example "evdev\0pc105\0us,de\0" gives rules "evdev", model "pc105" and layout "us,de"; the
  // next search finds no NUL, so the variant takes the empty rest and the loop ends.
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
    // The pipe exists to wake poll() for the destructor. Without it no thread is started: rearm()
    // then only sets a flag, and the destructor has nothing to write to, join or close.
    if (::pipe2(wake_.data(), O_CLOEXEC) != 0) {
      logger("platform")->warn("cannot watch the X connection: pipe2 failed");
      return;
    }
    thread_ = std::thread([this] {
      nameThisThread("td-xkb-keymap");
      loop();
    });
  }
  ~ReadableWatch() {
    {
      // The thread may be asleep in either of two places, so both are woken: the flag and the
      // notification end the wait for rearm(), the byte in the pipe ends poll(). The pipe is
      // closed only after the join, since the thread polls it until then. The last owner must not
      // let go on the watch thread itself, which can't join itself.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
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
        // Starts out armed, so the first round goes straight to poll(). Later rounds sleep here;
        // polling again before the reader has emptied the descriptor would return at once, over
        // and over.
        changed_.wait(lock, [this] { return armed_ || stopping_; });
        if (stopping_) return;
      }
      std::array<pollfd, 2> fds{{{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stopping comes first: with both descriptors ready the thread ends without another call.
      if (fds[1].revents != 0) return;
      // Not only POLLIN: poll() also reports POLLHUP and POLLERR unasked, so a closed connection
      // reaches the reader too, which then finds the error.
      if (fds[0].revents != 0) {
        {
          std::lock_guard lock(mutex_);
          // Disarmed before the call, not after it: the reader on the other thread may call
          // rearm() before onReadable_ returns, and clearing the flag then would wipe that out and
          // leave the watch asleep. The lock is released first, so that rearm() can take it
          // meanwhile.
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

KeyboardKind keyboardKindForXkbNames(std::string_view model, std::string_view layout) {
  const auto endsWith = [](std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
  };
  // Japanese is tested first and wins over the model: "pc105" with "jp" is JIS, "pc105" with "de"
  // is ISO, "pc104" with "us" falls through to ANSI.
  if (layout == "jp" || model.substr(0, 2) == "jp" || endsWith(model, "_jis")) {
    return KeyboardKind::jis;
  }
  if (model.find("102") != model.npos || model.find("105") != model.npos ||
      endsWith(model, "_iso") || model == "abnt2") {
    return KeyboardKind::iso;
  }
  return KeyboardKind::ansi;
}

// What one connection to the server knows. Members die in reverse order: the watch (its thread
// joined) before the connection whose descriptor it watches.
struct KeymapSession {
  explicit KeymapSession(X11Connection opened) : connection(std::move(opened)) {}

  X11Connection connection;
  // The status's epoch from before this connection was opened; lose() hands it back to
  // reportLost().
  std::uint64_t connectedEpoch = 0;
  std::int32_t deviceID = -1;
  std::uint8_t xkbEventBase = 0;
  KeymapPointer keymap;
  // A state of this object's own, set to the server's group and the modifiers being asked.
  StatePointer probe;
  // Changed by load() and settle(), not as events arrive, so answers stay the same until a burst
  // has settled.
  Group group;
  xkb_mod_mask_t shiftMask = 0;
  xkb_mod_mask_t level3Mask = 0;
  // Index: virtual key code. load() puts XKB_KEYCODE_INVALID where the code has no key name or the
  // keymap has no key of that name.
  std::array<xkb_keycode_t, 128> keycodes{};
  std::array<std::string, 5> rulesNames;
  std::unique_ptr<ReadableWatch> watch;
};

// Must be owned by a shared_ptr: the watch and the timers take weak_from_this(), which is still
// empty inside the constructor. That is why connect() opens the first session after construction.
class XkbKeyTranslator::Engine : public std::enable_shared_from_this<Engine> {
 public:
  Engine(std::optional<std::string> displayName, SerialQueue& queue,
         std::shared_ptr<X11ServerStatus> status, Timing timing)
      : displayName_(std::move(displayName)),
        queue_(queue),
        status_(std::move(status)),
        timing_(timing),
        context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
        observers_(std::make_shared<Observers>()) {}

  ~Engine() {
    settleTimer_.cancel();
    retryTimer_.cancel();
  }

  // Connects when there is no session; true when there is one.
  bool ensureSession() {
    dropIfFailed();
    if (session_) return true;
    if (!context_) return false;
    // Read before connecting, so that an epoch that moves on in the meantime is not taken for this
    // connection's.
    const std::uint64_t epoch = status_->epoch();
    auto connection = X11Connection::open(displayName_);
    if (!connection) return false;
    // Built aside: a return of false below destroys it along with its connection, and session_
    // stays null.
    auto session = std::make_unique<KeymapSession>(std::move(*connection));
    session->connectedEpoch = epoch;
    xcb_connection_t* c = session->connection.get();
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                    &session->xkbEventBase, nullptr) == 0) {
      // Logged once per engine, because retry() can come back here after each reconnectDelay.
      if (!warnedNoXkb_) logger("platform")->warn("the X server offers no usable XKB extension");
      warnedNoXkb_ = true;
      return false;
    }
    session->deviceID = xkb_x11_get_core_keyboard_device_id(c);
    // Events are selected before the keymap is loaded, so the server also reports a change made
    // while the load is under way.
    if (session->deviceID < 0 || !selectEvents(*session) || !load(*session)) return false;
    status_->reportConnected();
    // hasLayout() may have got here ahead of a scheduled retry, which is then no longer needed.
    retryTimer_.cancel();
    // The lambda runs on the watch thread. It therefore touches only the queue and a weak pointer,
    // and leaves all reading of the session to readNow() on the queue.
    session->watch = std::make_unique<ReadableWatch>(xcb_get_file_descriptor(c),
                                                     [&queue = queue_, weak = weak_from_this()] {
                                                       queue.post(weakCall(weak, &Engine::readNow));
                                                     });
    session_ = std::move(session);
    return true;
  }

  const KeymapSession* session() const { return session_.get(); }

  // Sets what the observers are taken to have seen: the state now.
  void markSeen() {
    if (session_) lastSeen_ = fingerprintOf(*session_);
  }

  // A connection known to have failed is dropped at once.
  void dropIfFailed() {
    // After this session_ may be null, so callers test it afterwards.
    if (session_ && session_->connection.hasError()) lose();
  }

  std::optional<std::string> translate(std::uint16_t code, Action action, unsigned modifiers) {
    dropIfFailed();
    if (!session_ || code >= session_->keycodes.size()) return std::nullopt;
    KeymapSession& s = *session_;
    const xkb_keycode_t keycode = s.keycodes[code];
    if (keycode == XKB_KEYCODE_INVALID) return std::nullopt;
    // Only the modifiers in the argument count, not those held on the keyboard; the group,
    // however, is the server's.
    xkb_mod_mask_t mods = 0;
    if ((modifiers & KeyTranslator::shift) != 0) mods |= s.shiftMask;
    if ((modifiers & KeyTranslator::option) != 0) mods |= s.level3Mask;
    setProbe(s.probe.get(), s.group, mods);
    // The group is fitted to the key here: a key with a single layout answers 0 even while the
    // second group is active. Invalid means the key has no layout at all.
    const xkb_layout_index_t layout = xkb_state_key_get_layout(s.probe.get(), keycode);
    if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
    const xkb_level_index_t level = xkb_state_key_get_level(s.probe.get(), keycode, layout);
    const xkb_keysym_t* keysyms = nullptr;
    // One level can hold several keysyms; their texts are joined in order.
    const int count =
        xkb_keymap_key_get_syms_by_level(s.keymap.get(), keycode, layout, level, &keysyms);
    std::string text;
    for (int index = 0; index < count; ++index) {
      const xkb_keysym_t keysym = keysyms[index];
      if (isDeadKey(keysym)) {
        // A dead key types nothing by itself, so a press gets no text at all, even if other
        // keysyms share the level. Other actions get its label.
        if (action == Action::down) return std::nullopt;
        text += deadKeyLabel(keysym);
        continue;
      }
      std::array<char, 16> utf8{};
      // The result counts the closing NUL (3 for a two-byte character); 0 means the keysym has no
      // text, as with Shift, and it is passed over.
      if (xkb_keysym_to_utf8(keysym, utf8.data(), utf8.size()) > 0) text += utf8.data();
    }
    if (text.empty()) return std::nullopt;
    return text;
  }

  KeyboardKind kind() {
    dropIfFailed();
    if (!session_) return KeyboardKind::ansi;
    const auto& names = session_->rulesNames;
    // The layouts are listed by group; the current one decides.
    std::string_view layouts = names[2];
    const xkb_layout_index_t current = effectiveLayout(*session_);
    // With "us,jp" and layout 1 this strips "us," and leaves "jp", hence JIS. If the list has
    // fewer entries than the group needs, the last one stands.
    for (xkb_layout_index_t index = 0; index < current && layouts.find(',') != layouts.npos;
         ++index) {
      layouts.remove_prefix(layouts.find(',') + 1);
    }
    return keyboardKindForXkbNames(names[1], layouts.substr(0, layouts.find(',')));
  }

  Subscription observe(std::function<void()> handler) {
    // Ids only grow and are not reused, so cancelling an old subscription can't remove a later
    // handler, and the map's order is the order of subscription.
    const std::uint64_t id = observers_->nextID++;
    observers_->handlers.emplace(id, std::move(handler));
    // Holds the observers weakly: a Subscription that outlives the engine finds nothing to erase.
    return Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
      if (auto observers = weak.lock()) observers->handlers.erase(id);
    });
  }

  // On the queue: the watch saw something to read.
  void readNow() {
    // The session may have gone between the post and this call. If a newer one has taken its
    // place, draining and rearming that one early does no harm.
    if (!session_) return;
    drain();
    // Rearmed only once the events are taken, and only if drain() has not dropped the session.
    if (session_) session_->watch->rearm();
  }

  void readPendingNotifications() {
    if (!session_) return;
    xcb_connection_t* c = session_->connection.get();
    // The answer itself is of no interest. X delivers in order, so once it is here, the events the
    // server sent before it are here too and drain() finds them. What they change still waits for
    // settle().
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    drain();
  }

 private:
  struct Observers {
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, std::function<void()>> handlers;
  };

  bool selectEvents(KeymapSession& s) {
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                     XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t newKeyboardDetails =
        XCB_XKB_NKN_DETAIL_KEYCODES | XCB_XKB_NKN_DETAIL_GEOMETRY | XCB_XKB_NKN_DETAIL_DEVICE_ID;
    constexpr std::uint16_t mapParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    // With clear and select-all at 0, the new-keyboard and state masks are read from details,
    // while the map parts have arguments of their own. In each pair the first mask says which bits
    // to change, the second what to set them to.
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = newKeyboardDetails;
    details.newKeyboardDetails = newKeyboardDetails;
    details.affectState = groupStateParts;
    details.stateDetails = groupStateParts;
    xcb_connection_t* c = s.connection.get();
    // The checked form waits for the server's verdict; no error means the selection holds.
    auto error = own(xcb_request_check(
        c, xcb_xkb_select_events_aux_checked(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, 0, mapParts,
                                             mapParts, &details)));
    return !error;
  }

  // Reads the keymap, the group and the rules names from the server.
  bool load(KeymapSession& s) {
    xcb_connection_t* c = s.connection.get();
    // Works on locals until nothing can fail any more: when this method returns false, s still has
    // its old keymap, probe and group, which go on answering.
    KeymapPointer keymap(
        xkb_x11_keymap_new_from_device(context_.get(), c, s.deviceID, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return false;
    StatePointer server(xkb_x11_state_new_from_device(keymap.get(), c, s.deviceID));
    StatePointer probe(xkb_state_new(keymap.get()));
    if (!server || !probe) return false;
    s.group = Group{
        static_cast<std::int32_t>(
            xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_DEPRESSED)),
        static_cast<std::int32_t>(
            xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_LATCHED)),
        static_cast<std::int32_t>(
            xkb_state_serialize_layout(server.get(), XKB_STATE_LAYOUT_LOCKED)),
    };
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    // An index becomes a bit: Shift at index 0 gives mask 1. A keymap without the modifier gives
    // 0, and asking for it then changes nothing.
    s.shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << shiftIndex;
    s.level3Mask = level3Mask(keymap.get());
    // Uses the key table directly, so Command keys keep their own names here, whatever role they
    // have elsewhere. The string copy supplies the closing NUL that a string_view doesn't promise.
    for (std::uint16_t code = 0; code < s.keycodes.size(); ++code) {
      const auto name = xkbKeyNameForMacKeyCode(code);
      s.keycodes[code] = name ? xkb_keymap_key_by_name(keymap.get(), std::string(*name).c_str())
                              : XKB_KEYCODE_INVALID;
    }
    s.rulesNames = readRulesNames(c, s.connection.screen()->root);
    s.keymap = std::move(keymap);
    s.probe = std::move(probe);
    return true;
  }

  // The modifiers that a press of ISO_Level3_Shift sets (Mod5 on common keymaps; that one when
  // no key of the keymap has it).
  static xkb_mod_mask_t level3Mask(xkb_keymap* keymap) {
    // A scratch state, since key presses are simulated on it and must not leak into the probe.
    StatePointer state(xkb_state_new(keymap));
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap);
         state && key <= xkb_keymap_max_keycode(keymap); ++key) {
      const xkb_keysym_t* keysyms = nullptr;
      // Only keys with exactly this one keysym on the first level of their first layout count.
      if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &keysyms) != 1 ||
          keysyms[0] != XKB_KEY_ISO_Level3_Shift) {
        continue;
      }
      xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
      const xkb_mod_mask_t mask = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
      if (mask != 0) return mask;
      // The press set no modifier, so it is undone before the next candidate is tried.
      xkb_state_update_key(state.get(), key, XKB_KEY_UP);
    }
    const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(keymap, "Mod5");
    // Mod5 is the last of the eight core modifiers, usually index 7, which gives mask 0x80.
    return mod5 == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << mod5;
  }

  // Takes every event the connection holds; a connection that has failed is dropped.
  void drain() {
    xcb_connection_t* c = session_->connection.get();
    // Doesn't block. Null means either no more events or a failed connection, hence the check
    // after the loop. handle() only takes notes and starts a timer, so session_ stays put inside
    // the loop.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      handle(*event);
      std::free(event);
    }
    if (session_->connection.hasError()) lose();
  }

  void handle(const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client and is masked off before comparing.
    if ((event.response_type & 0x7f) != session_->xkbEventBase) return;
    const auto& header = reinterpret_cast<const XkbEventHeader&>(event);
    switch (header.xkbType) {
      case XCB_XKB_NEW_KEYBOARD_NOTIFY:
      case XCB_XKB_MAP_NOTIFY:
        // Only noted: loading takes round trips, and one change of layout can send several of
        // these events.
        reloadPending_ = true;
        break;
      case XCB_XKB_STATE_NOTIFY: {
        const auto& state = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
        // The latest group of a burst replaces earlier ones.
        pendingGroup_ = Group{state.baseGroup, state.latchedGroup, state.lockedGroup};
        break;
      }
      default:
        return;
    }
    // A running timer is left alone, so the delay counts from the first event of a burst and a
    // steady stream can't put settle() off for good.
    if (!settleTimer_.isValid() || settleTimer_.isCancelled()) {
      settleTimer_ = queue_.after(timing_.settleDelay, weakCall(weak_from_this(), &Engine::settle));
    }
  }

  // The end of a burst: reload what changed, and tell the observers if it now differs from
  // what they last saw.
  void settle() {
    // Cleared first, so that events handled by drain() below can start the next timer.
    settleTimer_ = {};
    if (!session_) return;
    if (reloadPending_) {
      reloadPending_ = false;
      // load() reads the group from the server itself, so the noted one is out of date.
      pendingGroup_.reset();
      if (!load(*session_)) {
        // The connection failed in the middle, or the server sent no usable keymap.
        if (session_->connection.hasError()) lose();
        return;
      }
      // Events that arrived during the reload's round trips.
      drain();
      // drain() may have dropped the session, which notifyIfChanged() needs.
      if (!session_) return;
    } else if (pendingGroup_) {
      session_->group = *pendingGroup_;
      pendingGroup_.reset();
    }
    notifyIfChanged();
  }

  void notifyIfChanged() {
    // Contents are compared, not events: a reload that brings the same keymap, layout and names
    // back tells nobody.
    std::string fingerprint = fingerprintOf(*session_);
    if (fingerprint == lastSeen_) return;
    lastSeen_ = std::move(fingerprint);
    // Handlers may subscribe or cancel: call those present now, if still present then.
    std::vector<std::uint64_t> ids;
    for (const auto& entry : observers_->handlers) ids.push_back(entry.first);
    // A second owner, which keeps the map alive if a handler destroys the engine. The loop below
    // uses nothing else of this object.
    const auto observers = observers_;
    for (std::uint64_t id : ids) {
      auto found = observers->handlers.find(id);
      if (found == observers->handlers.end()) continue;
      // A copy, because a handler that cancels its own subscription erases the map entry while it
      // is running.
      auto handler = found->second;
      handler();
    }
  }

  static xkb_layout_index_t effectiveLayout(const KeymapSession& s) {
    setProbe(s.probe.get(), s.group, 0);
    return xkb_state_serialize_layout(s.probe.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  }

  // The keymap's text, the effective layout and the rules names, with NULs between so that
  // neighbouring parts can't run together into the same string.
  static std::string fingerprintOf(const KeymapSession& s) {
    std::string text;
    if (char* keymap = xkb_keymap_get_as_string(s.keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1)) {
      text = keymap;
      std::free(keymap);
    }
    text += '\0';
    text += std::to_string(effectiveLayout(s));
    for (const auto& name : s.rulesNames) (text += '\0') += name;
    return text;
  }

  void lose() {
    // Kept before the session goes. The reset also joins the watch thread, so no further readNow()
    // is posted for the old connection.
    const std::uint64_t epoch = session_->connectedEpoch;
    session_.reset();
    settleTimer_.cancel();
    // Notes from the old connection are void: the next session loads keymap and group afresh.
    reloadPending_ = false;
    pendingGroup_.reset();
    status_->reportLost(epoch);
    scheduleRetry();
  }

  void scheduleRetry() {
    retryTimer_ = queue_.after(timing_.reconnectDelay, weakCall(weak_from_this(), &Engine::retry));
  }

  void retry() {
    // hasLayout() may have reconnected already.
    if (session_) return;
    if (!ensureSession()) {
      scheduleRetry();
      return;
    }
    // lastSeen_ outlives a lost session, so observers hear of a reconnect only when the layout
    // differs from before.
    notifyIfChanged();
  }

  const std::optional<std::string> displayName_;
  // Held by reference: the queue must outlive the engine.
  SerialQueue& queue_;
  const std::shared_ptr<X11ServerStatus> status_;
  const Timing timing_;
  ContextPointer context_;
  std::shared_ptr<Observers> observers_;
  std::string lastSeen_;
  bool warnedNoXkb_ = false;
  bool reloadPending_ = false;
  std::optional<Group> pendingGroup_;
  WorkHandle settleTimer_;
  WorkHandle retryTimer_;
  // Last, so that its watch thread ends before anything it may reach.
  std::unique_ptr<KeymapSession> session_;
};

std::unique_ptr<XkbKeyTranslator> XkbKeyTranslator::connect(
    const std::optional<std::string>& displayName, SerialQueue& queue,
    std::shared_ptr<X11ServerStatus> status, Timing timing) {
  if (!status) status = std::make_shared<X11ServerStatus>(displayName);
  auto engine = std::make_shared<Engine>(displayName, queue, std::move(status), timing);
  // A first failure is final: no retry is scheduled, and the caller gets null. Only a session that
  // once existed is reopened by timer.
  if (!engine->ensureSession()) return nullptr;
  // Otherwise the first settle() would compare with an empty fingerprint and call observers
  // although nothing had changed.
  engine->markSeen();
  return std::unique_ptr<XkbKeyTranslator>(new XkbKeyTranslator(std::move(engine)));
}

XkbKeyTranslator::XkbKeyTranslator(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

XkbKeyTranslator::~XkbKeyTranslator() = default;

// Const, yet it may open a connection and wait for the server, since the state lives in the engine
// behind the pointer.
bool XkbKeyTranslator::hasLayout() const {
  const bool had = engine_->session() != nullptr;
  if (!engine_->ensureSession()) return false;
  // Found back here rather than by the retry timer: the caller reads the new layout now.
  if (!had) engine_->markSeen();
  return true;
}

std::optional<std::string> XkbKeyTranslator::translate(std::uint16_t code, Action action,
                                                       unsigned modifiers) const {
  return engine_->translate(code, action, modifiers);
}

KeyboardKind XkbKeyTranslator::kind() const { return engine_->kind(); }

Subscription XkbKeyTranslator::observeChanges(std::function<void()> handler) {
  return engine_->observe(std::move(handler));
}

void XkbKeyTranslator::readPendingNotifications() { engine_->readPendingNotifications(); }

}  // namespace tapdeck
