#include "platform/x11/window_list.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "core/thread_name.hpp"
#include "core/utf.hpp"
#include "platform/x11/display.hpp"

namespace tapdeck {
namespace {

enum AtomName : std::size_t {
  netClientList,
  netWmWindowType,
  netWmWindowTypeDock,
  netWmWindowTypeDesktop,
  netWmState,
  netWmStateSkipTaskbar,
  netWmPid,
  netWmName,
  utf8String,
  netActiveWindow,
  atomNameCount
};
constexpr std::array<const char*, atomNameCount> atomTexts{"_NET_CLIENT_LIST",
                                                           "_NET_WM_WINDOW_TYPE",
                                                           "_NET_WM_WINDOW_TYPE_DOCK",
                                                           "_NET_WM_WINDOW_TYPE_DESKTOP",
                                                           "_NET_WM_STATE",
                                                           "_NET_WM_STATE_SKIP_TASKBAR",
                                                           "_NET_WM_PID",
                                                           "_NET_WM_NAME",
                                                           "UTF8_STRING",
                                                           "_NET_ACTIVE_WINDOW"};
using Atoms = std::array<xcb_atom_t, atomNameCount>;

// The properties read of each window, in the order of its requests.
enum WindowProperty : std::size_t {
  wmClass,
  windowType,
  windowState,
  pid,
  clientMachine,
  netName,
  wmName,
  windowPropertyCount
};
using WindowCookies = std::array<xcb_get_property_cookie_t, windowPropertyCount>;

// Enough for any text or atom list a window holds, in 32-bit units.
constexpr std::uint32_t propertyLength = 4096;

std::optional<Atoms> internAtoms(xcb_connection_t* c) {
  std::array<xcb_intern_atom_cookie_t, atomNameCount> cookies;
  for (std::size_t index = 0; index < atomNameCount; ++index) {
    cookies[index] = xcb_intern_atom(c, 0, std::strlen(atomTexts[index]), atomTexts[index]);
  }
  Atoms atoms{};
  bool complete = true;
  for (std::size_t index = 0; index < atomNameCount; ++index) {
    auto reply = ownReply(xcb_intern_atom_reply(c, cookies[index], nullptr));
    if (reply) {
      atoms[index] = reply->atom;
    } else {
      complete = false;
    }
  }
  if (!complete) return std::nullopt;
  return atoms;
}

std::string hostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

std::string_view bytesOf(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

std::vector<std::uint32_t> cardinalsOf(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  return {values, values + xcb_get_property_value_length(reply) / 4};
}

// Clients write whatever bytes they like; what leaves here is always valid UTF-8.
std::string fromUtf8(std::string_view bytes) {
  std::u32string points;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    char32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    bool valid = length != 0 && at + length <= bytes.size();
    for (std::size_t next = 1; valid && next < length; ++next) {
      const auto byte = static_cast<unsigned char>(bytes[at + next]);
      valid = (byte & 0xC0) == 0x80;
      point = (point << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && point < 0x10000) &&
            !(point >= 0xD800 && point < 0xE000) && point <= 0x10FFFF;
    points.push_back(valid ? point : utf::replacementCharacter);
    at += valid ? length : 1;
  }
  return utf::encodeUtf8(points);
}

// ICCCM's STRING type is Latin-1.
std::string fromLatin1(std::string_view bytes) {
  std::u32string points;
  for (const char byte : bytes) points.push_back(static_cast<unsigned char>(byte));
  return utf::encodeUtf8(points);
}

// Text properties may end in a NUL, which is no part of the text.
std::string_view withoutTrailingNuls(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

bool sameApartFromTitles(const std::vector<WindowRecord>& left,
                         const std::vector<WindowRecord>& right) {
  return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                    [](const WindowRecord& a, const WindowRecord& b) {
                      return a.id == b.id && a.appIds == b.appIds && a.pid == b.pid &&
                             a.taskbar == b.taskbar;
                    });
}

struct ObserverSlot {
  SerialQueue* queue;
  std::function<void()> onChange;
  std::atomic<bool> active{true};
  // A call is on its way: later changes ride along with it.
  std::atomic<bool> posted{false};
};

// Only the watcher thread reads from the connection once it runs (activate() only sends, and
// xcb serialises requests between threads); open() reads the first list before starting it,
// so the list is current from the start. Titles are kept current, but a
// title alone changing is not reported: terminals retitle themselves with every command.
class WatchedWindowList final : public X11WindowList {
 public:
  WatchedWindowList(X11Connection connection, Atoms atoms, int wake)
      : connection_(std::move(connection)), atoms_(atoms), wake_(wake), hostName_(hostName()) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c(), root(), XCB_CW_EVENT_MASK, &mask);
    update(true, {});
    thread_ = std::thread([this] {
      nameThisThread("td-x11-windows");
      run();
    });
  }

  ~WatchedWindowList() override {
    stopping_ = true;
    const std::uint64_t one = 1;
    // Cannot fail short of a counter near overflow; the thread then still wakes on it.
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
  }

  std::vector<WindowRecord> windows() const override {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
  }

  // EWMH's _NET_ACTIVE_WINDOW request to the root window, from a pager (source 2): managers
  // honour it without the focus-stealing checks they apply to applications.
  bool activate(std::uint64_t id) override {
    {
      std::lock_guard lock(snapshotMutex_);
      if (std::none_of(snapshot_.begin(), snapshot_.end(),
                       [id](const WindowRecord& window) { return window.id == id; })) {
        return false;
      }
    }
    if (connection_.hasError()) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(id);
    message.type = atoms_[netActiveWindow];
    message.data.data32[0] = 2;  // source indication: a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_NONE;  // the requestor's active window: none
    xcb_send_event(c(), 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    return xcb_flush(c()) > 0;
  }

  Subscription observe(SerialQueue& queue, std::function<void()> onChange) override {
    auto slot = std::make_shared<ObserverSlot>();
    slot->queue = &queue;
    slot->onChange = std::move(onChange);
    {
      std::lock_guard lock(observersMutex_);
      observers_.push_back(slot);
    }
    // Holds only the slot: the subscription may outlive the list.
    return Subscription([weakSlot = std::weak_ptr(slot)] {
      if (auto slot = weakSlot.lock()) slot->active = false;
    });
  }

 private:
  xcb_connection_t* c() const { return connection_.get(); }
  xcb_window_t root() const { return connection_.screen()->root; }

  void run() {
    const int serverSocket = xcb_get_file_descriptor(c());
    while (!stopping_) {
      bool listChanged = false;
      std::set<xcb_window_t> changedWindows;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
        sort(*event, listChanged, changedWindows);
        std::free(event);
      }
      if (connection_.hasError()) {
        serverGone();
        return;
      }
      if (listChanged || !changedWindows.empty()) {
        // Reading replies may queue new events: look again before waiting.
        update(listChanged, changedWindows);
        continue;
      }
      xcb_flush(c());
      pollfd waitFor[2] = {{serverSocket, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(waitFor, 2, -1) < 0 && errno != EINTR) {
        logger("platform")->warn("the window list stops: poll failed: {}", std::strerror(errno));
        return;
      }
    }
  }

  void sort(const xcb_generic_event_t& event, bool& listChanged,
            std::set<xcb_window_t>& changedWindows) const {
    // Errors (response type 0) come from selections on windows already gone: nothing to do.
    if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return;
    const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (notify.window == root()) {
      if (notify.atom == atoms_[netClientList]) listChanged = true;
      return;
    }
    if (!managed_.contains(notify.window)) return;
    const xcb_atom_t watched[] = {XCB_ATOM_WM_CLASS, atoms_[netWmWindowType],    atoms_[netWmState],
                                  atoms_[netWmPid],  XCB_ATOM_WM_CLIENT_MACHINE, atoms_[netWmName],
                                  XCB_ATOM_WM_NAME};
    if (std::find(std::begin(watched), std::end(watched), notify.atom) != std::end(watched)) {
      changedWindows.insert(notify.window);
    }
  }

  // Reads the list again when it changed, windows new to it and those that announced a
  // change, then publishes the result.
  void update(bool listChanged, const std::set<xcb_window_t>& changedWindows) {
    std::vector<xcb_window_t> toRead;
    if (listChanged) {
      order_ = readClientList();
      std::map<xcb_window_t, WindowRecord> kept;
      for (const xcb_window_t window : order_) {
        if (auto found = managed_.find(window); found != managed_.end()) {
          kept.insert(managed_.extract(found));
        } else if (!kept.contains(window)) {
          toRead.push_back(window);
        }
      }
      // Windows the manager let go of but that live on must not keep sending us changes.
      const std::uint32_t none = 0;
      for (const auto& [window, data] : managed_) {
        xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &none);
      }
      managed_ = std::move(kept);
      // Selected before reading, so that a change made between the two is not missed.
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      for (const xcb_window_t window : toRead) {
        xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &mask);
      }
    }
    for (const xcb_window_t window : changedWindows) {
      if (managed_.contains(window)) toRead.push_back(window);
    }
    readWindows(toRead);
    publish();
  }

  std::vector<xcb_window_t> readClientList() {
    auto reply = ownReply(xcb_get_property_reply(
        c(),
        xcb_get_property(c(), 0, root(), atoms_[netClientList], XCB_ATOM_WINDOW, 0,
                         std::numeric_limits<std::uint16_t>::max()),
        nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW) return {};
    return cardinalsOf(reply.get());
  }

  // All requests first, then the replies: one round trip for any number of windows.
  void readWindows(const std::vector<xcb_window_t>& windows) {
    std::vector<WindowCookies> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t window : windows) {
      auto request = [&](xcb_atom_t property) {
        return xcb_get_property(c(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                propertyLength);
      };
      WindowCookies& next = cookies.emplace_back();
      next[wmClass] = request(XCB_ATOM_WM_CLASS);
      next[windowType] = request(atoms_[netWmWindowType]);
      next[windowState] = request(atoms_[netWmState]);
      next[pid] = request(atoms_[netWmPid]);
      next[clientMachine] = request(XCB_ATOM_WM_CLIENT_MACHINE);
      next[netName] = request(atoms_[netWmName]);
      next[wmName] = request(XCB_ATOM_WM_NAME);
    }
    for (std::size_t index = 0; index < windows.size(); ++index) {
      if (auto window = collect(windows[index], cookies[index])) {
        managed_[windows[index]] = std::move(*window);
      } else {
        // Gone between listing and reading; the manager's next list drops it.
        managed_.erase(windows[index]);
      }
    }
  }

  std::optional<WindowRecord> collect(xcb_window_t window, const WindowCookies& cookies) {
    std::vector<X11Reply<xcb_get_property_reply_t>> replies;
    replies.reserve(windowPropertyCount);
    bool gone = false;
    for (const xcb_get_property_cookie_t cookie : cookies) {
      xcb_generic_error_t* error = nullptr;
      // Every reply is taken even once the window is known gone: none stays queued.
      replies.push_back(ownReply(xcb_get_property_reply(c(), cookie, &error)));
      if (!replies.back()) gone = gone || error == nullptr || error->error_code == XCB_WINDOW;
      std::free(error);
    }
    if (gone) return std::nullopt;

    WindowRecord record;
    record.id = window;
    // WM_CLASS holds the instance, then the class; a match tries the class first.
    const std::string_view wmClassText = bytesOf(replies[wmClass].get());
    const std::size_t split = std::min(wmClassText.find('\0'), wmClassText.size());
    std::string instance = fromLatin1(wmClassText.substr(0, split));
    std::string wmClassName;
    if (split < wmClassText.size()) {
      wmClassName = fromLatin1(withoutTrailingNuls(wmClassText.substr(split + 1)));
    }
    for (std::string* name : {&wmClassName, &instance}) {
      if (!name->empty()) record.appIds.push_back(std::move(*name));
    }

    const auto types = cardinalsOf(replies[windowType].get());
    const auto states = cardinalsOf(replies[windowState].get());
    const auto has = [](const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
      return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
    };
    record.taskbar = !has(types, atoms_[netWmWindowTypeDock]) &&
                     !has(types, atoms_[netWmWindowTypeDesktop]) &&
                     !has(states, atoms_[netWmStateSkipTaskbar]);

    // A pid means something only on the machine that the client runs on.
    const auto pids = cardinalsOf(replies[pid].get());
    const xcb_get_property_reply_t* machine = replies[clientMachine].get();
    const bool local = machine == nullptr || machine->type == XCB_ATOM_NONE ||
                       (!hostName_.empty() && withoutTrailingNuls(bytesOf(machine)) == hostName_);
    if (!pids.empty() && local) record.pid = static_cast<std::int32_t>(pids.front());

    const xcb_get_property_reply_t* utf8Name = replies[netName].get();
    const xcb_get_property_reply_t* name = replies[wmName].get();
    if (utf8Name != nullptr && utf8Name->type == atoms_[utf8String] && !bytesOf(utf8Name).empty()) {
      record.title = fromUtf8(withoutTrailingNuls(bytesOf(utf8Name)));
    } else if (name != nullptr && name->type == XCB_ATOM_STRING) {
      record.title = fromLatin1(withoutTrailingNuls(bytesOf(name)));
    } else if (name != nullptr && name->type == atoms_[utf8String]) {
      record.title = fromUtf8(withoutTrailingNuls(bytesOf(name)));
    } else {
      // COMPOUND_TEXT and the like: its ASCII runs read as themselves.
      for (const char byte : bytesOf(name)) {
        if (byte >= 0x20 && byte < 0x7F) record.title.push_back(byte);
      }
    }
    return record;
  }

  void publish() {
    std::vector<WindowRecord> next;
    for (const xcb_window_t window : order_) {
      auto found = managed_.find(window);
      if (found != managed_.end()) next.push_back(found->second);
    }
    bool changed = false;
    {
      std::lock_guard lock(snapshotMutex_);
      changed = !sameApartFromTitles(snapshot_, next);
      snapshot_ = std::move(next);
    }
    if (changed) notifyObservers();
  }

  void serverGone() {
    logger("platform")->info("the window list is empty from now on: the X server has gone away");
    order_.clear();
    managed_.clear();
    {
      std::lock_guard lock(snapshotMutex_);
      snapshot_.clear();
    }
    notifyObservers();
  }

  void notifyObservers() {
    std::vector<std::shared_ptr<ObserverSlot>> slots;
    {
      std::lock_guard lock(observersMutex_);
      std::erase_if(observers_, [](const auto& slot) { return !slot->active; });
      slots = observers_;
    }
    for (const auto& slot : slots) {
      if (slot->posted.exchange(true)) continue;
      slot->queue->post([slot] {
        // Cleared first: a change during the call brings another one.
        slot->posted = false;
        if (slot->active) slot->onChange();
      });
    }
  }

  const X11Connection connection_;
  const Atoms atoms_;
  const int wake_;  // an eventfd; written once to end the thread
  const std::string hostName_;
  std::atomic<bool> stopping_{false};

  // The watcher thread's own: the manager's order and what was read of each window.
  std::vector<xcb_window_t> order_;
  std::map<xcb_window_t, WindowRecord> managed_;

  mutable std::mutex snapshotMutex_;
  std::vector<WindowRecord> snapshot_;
  std::mutex observersMutex_;
  std::vector<std::shared_ptr<ObserverSlot>> observers_;

  std::thread thread_;
};

}  // namespace

std::unique_ptr<X11WindowList> X11WindowList::open(const X11Display& display) {
  auto connection = display.openConnection();
  if (!connection) return nullptr;
  auto atoms = internAtoms(connection->get());
  if (!atoms) return nullptr;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    logger("platform")->warn("no window list: eventfd failed: {}", std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<WatchedWindowList>(std::move(*connection), *atoms, wake);
}

}  // namespace tapdeck
