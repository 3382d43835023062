/*
 * Checks the list of windows against a real X server, with Openbox as the window manager in the
 * tests that need one. A test plays the application: over its own connection it creates windows
 * and sets their properties, while the list under test is opened separately on the same display.
 * Changes come back through an observer posted to a manual queue, which runs when waitFor polls it
 * and stores a snapshot of the task bar windows in calls. Checks search those snapshots, so a
 * state that was passed through quickly still counts. Tests that involve the manager start it
 * before they expect windows to be listed, since the list follows what the manager publishes on
 * the root window.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/window_list.hpp"
#include "support/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temporary_directory.hpp"
#include "support/window_manager.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateXServer;
using namespace std::string_literals;

using testing::xvfb;
// Absolute paths, because SetUp looks for the programs with exists(), which does not search PATH.
constexpr const char* openbox = "/usr/bin/openbox";
constexpr const char* xterm = "/usr/bin/xterm";

std::string thisHostName() {
  // Zeroed, and gethostname is offered one byte less than the array holds, so a name that is cut
  // short still ends in a null.
  std::array<char, 256> name{};
  ::gethostname(name.data(), name.size() - 1);
  return name.data();
}

// What one window asks of the window manager, set before it is mapped.
struct WindowSetup {
  std::string wmClass;  // "instance\0class\0"; empty: no WM_CLASS
  std::vector<std::string> states;
  std::string type;
  bool setsPid = false;  // to the test's own
  // Unset leaves WM_CLIENT_MACHINE off the window, which is a case of its own: a pid with no
  // machine named.
  std::optional<std::string> machine;
  // An unset name writes no property, whereas an empty string would write an empty one. The first
  // goes out as UTF8_STRING, the second as STRING.
  std::optional<std::string> netWmName, wmName;  // raw bytes

  // The setters return the object itself for chaining. A chain that starts from the temporary made
  // by classed() has to be copied within the same expression, as the table of cases does.
  WindowSetup& state(std::string name) {
    states.push_back(std::move(name));
    return *this;
  }
  WindowSetup& ofType(std::string name) {
    type = std::move(name);
    return *this;
  }
  // Passing an empty optional still sets the pid; only the machine is left out.
  WindowSetup& pidFrom(std::optional<std::string> machineName) {
    setsPid = true;
    machine = std::move(machineName);
    return *this;
  }
  WindowSetup& named(std::optional<std::string> utf8, std::optional<std::string> latin1) {
    netWmName = std::move(utf8);
    wmName = std::move(latin1);
    return *this;
  }
};

// The argument has to carry its nulls, hence the s suffix at the call sites: "dock\0Dock\0"s holds
// 10 bytes, while the plain literal would stop at the first null and leave just "dock".
WindowSetup classed(std::string wmClass) {
  WindowSetup setup;
  setup.wmClass = std::move(wmClass);
  return setup;
}

// Each test runs a server of its own: the window manager takes over the whole display.
class X11WindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and the test body is then not run.
    for (const char* program : {xvfb, openbox, xterm}) {
      if (!std::filesystem::exists(program)) GTEST_SKIP() << "needs " << program;
    }
    // A number far above the lowest free one, which Xvfb picks for itself: tests that stop
    // their server and start it again on its number must not find one of ours there. Another
    // number is tried when this one is taken.
    std::random_device random;
    // At most five tries, on numbers from 400 to 899. An empty display means that the server did
    // not come up, and is what keeps the loop going.
    for (int attempt = 0; attempt < 5 && display.empty(); ++attempt) {
      const int number = 400 + static_cast<int>(random() % 500);
      server_ = std::make_unique<PrivateXServer>(":" + std::to_string(number), "640x480");
      display = server_->display();
    }
    ASSERT_FALSE(display.empty()) << "Xvfb did not come up";
    x_ = X11Connection::open(display);
    ASSERT_TRUE(x_);
  }

  void startWindowManager() {
    // A failed assertion leaves only this function, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The same goes for openList.
    windowManager_ = testing::startOpenbox(display, home_.environment());
    ASSERT_NE(windowManager_, nullptr) << "openbox did not start managing windows";
  }

  // Reads the manager's own list from the root window, so the answer does not depend on the list
  // under test.
  bool managedByWindowManager(xcb_window_t window) {
    const auto managed = rootProperty("_NET_CLIENT_LIST");
    return std::find(managed.begin(), managed.end(), window) != managed.end();
  }

  // The list, with an observer that records what the list held at each of its calls.
  void openList() {
    list = X11WindowList::open(X11Display(display));
    ASSERT_NE(list, nullptr);
    // The snapshot shows the list as it is when the queue runs the call, which may be later than
    // the change that caused it. The test for null covers a call that runs after a test has reset
    // the list; it records an empty snapshot.
    subscription_ = list->observe(queue, [this] {
      calls.push_back(list ? list->taskbarWindows() : std::vector<WindowRecord>{});
    });
  }

  // Runs the observers' queue until condition holds; false when the time runs out.
  bool waitFor(const std::function<bool()>& condition) {
    // Real time, although the queue has a virtual clock: the server, the manager and xterm are
    // separate processes. The condition is tried before the deadline is looked at, so it gets at
    // least one chance.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (true) {
      queue.runUntilIdle();
      if (condition()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Whether an observer call after the first `after` calls saw a list that passes check.
  bool aCallSaw(const std::function<bool(const std::vector<WindowRecord>&)>& check,
                std::size_t after = 0) {
    // The range is worked out anew at each poll, because calls grows and may move in memory. With
    // 3 calls and after at 3 the range is empty, so the wait goes on until a fourth arrives; min
    // keeps a larger after within bounds.
    return waitFor([&] {
      return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(std::min(after, calls.size())),
                         calls.end(), check);
    });
  }

  // The record is copied, so the result does not point into the vector it was found in.
  static std::optional<WindowRecord> find(const std::vector<WindowRecord>& windows,
                                          xcb_window_t window) {
    for (const auto& candidate : windows) {
      if (candidate.id == window) return candidate;
    }
    return std::nullopt;
  }

  // Waits for the server's answer. The 0 has the server create an atom that does not exist yet, so
  // a name can be used before the manager has interned it. Without a reply the result is
  // XCB_ATOM_NONE.
  xcb_atom_t atom(const std::string& name) {
    xcb_connection_t* c = x_->get();
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
  }

  bool rootHas(const std::string& name) {
    xcb_connection_t* c = x_->get();
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, x_->screen()->root, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr);
    const bool present = reply != nullptr && reply->type != XCB_ATOM_NONE;
    std::free(reply);
    return present;
  }

  // For properties made of 32-bit values. A missing property has format 0 and gives an empty
  // vector, as does a lost connection. The request counts in 32-bit units, up to 4096 of them, but
  // the reply's length is in bytes: two windows are 8 bytes, hence the division by 4.
  std::vector<std::uint32_t> rootProperty(const std::string& name) {
    xcb_connection_t* c = x_->get();
    auto* reply = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, x_->screen()->root, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
        nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
      const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
  }

  // count is in elements of the given format, not bytes: one 32-bit pid is 1, while text counts
  // its bytes. The request is only buffered, so a caller that sends nothing else has to flush.
  void setProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                   const void* data, std::size_t count) {
    xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(count), data);
  }
  // Sends text.size() bytes, so the nulls inside a WM_CLASS survive.
  void setText(xcb_window_t window, xcb_atom_t property, const std::string& text) {
    setProperty(window, property, XCB_ATOM_STRING, 8, text.data(), text.size());
  }

  // The properties go out before the map request, so they are in place when the manager takes the
  // window. Returning does not mean that the window is managed or listed yet; tests wait for that
  // through the observer.
  xcb_window_t createWindow(const WindowSetup& setup) {
    xcb_connection_t* c = x_->get();
    const xcb_window_t window = xcb_generate_id(c);
    // No attributes are given, so override-redirect stays off and a running manager gets to handle
    // the map request.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x_->screen()->root, 10, 10, 100, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x_->screen()->root_visual, 0, nullptr);
    if (!setup.wmClass.empty()) setText(window, XCB_ATOM_WM_CLASS, setup.wmClass);
    std::vector<xcb_atom_t> states;
    for (const auto& state : setup.states) states.push_back(atom(state));
    if (!states.empty()) {
      setProperty(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, states.data(), states.size());
    }
    if (!setup.type.empty()) {
      const xcb_atom_t type = atom(setup.type);
      setProperty(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &type, 1);
    }
    if (setup.setsPid) {
      const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
      setProperty(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &pid, 1);
    }
    if (setup.machine) setText(window, XCB_ATOM_WM_CLIENT_MACHINE, *setup.machine);
    if (setup.netWmName) {
      setProperty(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, setup.netWmName->data(),
                  setup.netWmName->size());
    }
    if (setup.wmName) setText(window, XCB_ATOM_WM_NAME, *setup.wmName);
    xcb_map_window(c, window);
    xcb_flush(c);
    return window;
  }

  // Members are destroyed in reverse order: the list goes first, the manager goes before the home
  // directory it was started with, and the server goes last, after its clients here.
  std::unique_ptr<PrivateXServer> server_;
  std::string display;
  std::optional<X11Connection> x_;
  testing::TemporaryDirectory directory_{"tapdeck-openbox"};
  testing::XdgHome home_{directory_.path()};
  std::unique_ptr<ChildProcess> windowManager_;

  VirtualClock clock;
  ManualQueue queue{clock};
  // One snapshot for each observer call, oldest first. Nothing clears it, so a test about a later
  // change has to note the size beforehand.
  std::vector<std::vector<WindowRecord>> calls;
  Subscription subscription_;
  // Before the queue it posts to.
  std::unique_ptr<X11WindowList> list;
};

TEST_F(X11WindowListTest, XtermIsReportedWhenItComesAndGoes) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(openList());
  // A second observer, cancelled halfway through, shows that cancelling one leaves the other
  // working.
  int droppedCalls = 0;
  auto dropped = list->observe(queue, [&] { ++droppedCalls; });

  auto terminal = std::make_unique<ChildProcess>(
      xterm, std::vector<std::string>{}, std::map<std::string, std::string>{{"DISPLAY", display}});
  // The pid is held by value because this predicate is still used after terminal has been reset.
  const auto isTerminal = [pid = terminal->pid()](const WindowRecord& window) {
    return window.pid == pid;
  };
  ASSERT_TRUE(aCallSaw([&](const auto& windows) {
    return std::any_of(windows.begin(), windows.end(), isTerminal);
  })) << terminal->output(ChildProcess::Stream::err);
  const auto windows = list->taskbarWindows();
  const auto window = std::find_if(windows.begin(), windows.end(), isTerminal);
  ASSERT_NE(window, windows.end());
  // Class before instance, the reverse of their order in WM_CLASS.
  EXPECT_EQ(window->appIds, (std::vector<std::string>{"XTerm", "xterm"}));
  EXPECT_TRUE(waitFor([&] { return droppedCalls > 0; }));

  dropped.cancel();
  const int droppedBefore = droppedCalls;
  // Snapshots from before xterm appeared also lack it and would pass the check below at once, so
  // only later calls may count.
  const std::size_t callsBefore = calls.size();
  terminal.reset();  // killed
  EXPECT_TRUE(
      aCallSaw([&](const auto& now) { return std::none_of(now.begin(), now.end(), isTerminal); },
               callsBefore));
  const auto after = list->taskbarWindows();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), isTerminal));
  // The wait above ran the queue and saw a new call to the other observer, so this one had its
  // chance to be called.
  EXPECT_EQ(droppedCalls, droppedBefore);
}

TEST_F(X11WindowListTest, WindowsAreListedAsTheyAsk) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(openList());
  struct Seen {
    std::vector<std::string> appIds;  // class first
    std::string title;
    bool hasPid;
  };
  // Without a value in listed, the window is expected to be managed but kept off the task bar.
  struct Case {
    const char* what;
    WindowSetup setup;
    std::optional<Seen> listed;
  };
  // A pid counts only if its window names this machine or none, so "far" sets one and is expected
  // without it. "any\0Any" lacks the final null and still yields both names. In its title, \xC3
  // opens a two-byte sequence that \xFF cannot continue, so each byte becomes a U+FFFD of its own.
  // In "caf\xE9" the last byte is Latin-1 for U+00E9.
  const Case cases[] = {
      {"skip taskbar", classed("skip\0Skip\0"s).state("_NET_WM_STATE_SKIP_TASKBAR"), {}},
      {"dock", classed("dock\0Dock\0"s).ofType("_NET_WM_WINDOW_TYPE_DOCK"), {}},
      {"desktop", classed("desk\0Desk\0"s).ofType("_NET_WM_WINDOW_TYPE_DESKTOP"), {}},
      {"other machine", classed("far\0Far\0"s).pidFrom("another-machine"),
       Seen{{"Far", "far"}, "", false}},
      // WM_NAME is Latin-1; _NET_WM_NAME wins over it, its bad bytes replaced.
      {"this machine", classed("near\0Near\0"s).pidFrom(thisHostName()).named({}, "caf\xE9"),
       Seen{{"Near", "near"}, "caf\u00E9", true}},
      {"no machine", classed("any\0Any"s).pidFrom({}).named("\u00E9t\xC3\xFF", "old"),
       Seen{{"Any", "any"}, "\u00E9t\uFFFD\uFFFD", true}},
      // Last: once it is listed, the manager has taken all the others.
      {"no WM_CLASS", {}, Seen{{}, "", false}},
  };
  // Kept in the order of cases, so one index serves both.
  std::vector<xcb_window_t> windows;
  for (const auto& test : cases) windows.push_back(createWindow(test.setup));

  ASSERT_TRUE(aCallSaw([&](const auto& now) { return find(now, windows.back()).has_value(); }));
  // The ones left out of the task bar were managed all the same, and listed as such.
  const auto listed = list->taskbarWindows();
  const auto all = list->windows();
  for (std::size_t index = 0; index < std::size(cases); ++index) {
    const Case& test = cases[index];
    SCOPED_TRACE(test.what);
    EXPECT_TRUE(managedByWindowManager(windows[index]));
    const auto managed = find(all, windows[index]);
    ASSERT_TRUE(managed.has_value());
    EXPECT_EQ(managed->taskbar, test.listed.has_value());
    const auto window = find(listed, windows[index]);
    // Has to stop the test on a mismatch: past the next line, test.listed is read on the strength
    // of window having a value.
    ASSERT_EQ(window.has_value(), test.listed.has_value());
    if (!window) continue;
    EXPECT_EQ(window->appIds, test.listed->appIds);
    EXPECT_EQ(window->title, test.listed->title);
    EXPECT_EQ(window->pid, test.listed->hasPid ? std::optional(::getpid()) : std::nullopt);
  }
}

TEST_F(X11WindowListTest, LateClassAndSkipTaskbarAreSeen) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(openList());
  const xcb_window_t window = createWindow({});
  ASSERT_TRUE(aCallSaw([&](const auto& now) { return find(now, window).has_value(); }));
  EXPECT_TRUE(find(list->taskbarWindows(), window)->appIds.empty());

  // The length is spelled out because of the nulls: "late" and "Late" with one each make 10 bytes.
  // The window is already mapped, so this reaches the list as a property change.
  setText(window, XCB_ATOM_WM_CLASS, std::string("late\0Late\0", 10));
  xcb_flush(x_->get());
  EXPECT_TRUE(aCallSaw([&](const auto& now) {
    const auto seen = find(now, window);
    return seen && seen->appIds == std::vector<std::string>{"Late", "late"};
  }));

  // Asked of the manager as EWMH has it, which then sets the window's _NET_WM_STATE.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom("_NET_WM_STATE");
  message.data.data32[0] = 1;  // add
  message.data.data32[1] = atom("_NET_WM_STATE_SKIP_TASKBAR");
  message.data.data32[3] = 1;  // from an application
  // Sent to the root with the substructure masks, which is how a client message gets to the
  // manager rather than to the window it names.
  xcb_send_event(x_->get(), 0, x_->screen()->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(x_->get());
  // Snapshots from before the window was listed would satisfy the check. Counting after the flush
  // misses nothing, because calls grows only while waitFor runs the queue.
  const std::size_t before = calls.size();
  EXPECT_TRUE(aCallSaw([&](const auto& now) { return !find(now, window); }, before));
}

TEST_F(X11WindowListTest, ActivateAsksTheManagerToFocusAManagedWindow) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(openList());
  const xcb_window_t first = createWindow(classed("first\0First\0"s));
  const xcb_window_t second = createWindow(classed("second\0Second\0"s));
  ASSERT_TRUE(aCallSaw([&](const auto& now) { return find(now, first) && find(now, second); }));
  // Read from the root window, where the manager publishes it, so activate is judged by its effect
  // and not just by its result.
  const auto active = [&] {
    const auto values = rootProperty("_NET_ACTIVE_WINDOW");
    return values.empty() ? xcb_window_t{XCB_WINDOW_NONE} : values.front();
  };
  // Whatever the manager focused by itself, each step after the first moves the focus.
  for (const xcb_window_t window : {first, second, first}) {
    EXPECT_TRUE(list->activate(window));
    EXPECT_TRUE(waitFor([&] { return active() == window; })) << "active: " << active();
  }
  // Only managed windows: the root is none.
  EXPECT_FALSE(list->activate(x_->screen()->root));
}

TEST_F(X11WindowListTest, EmptyWithoutWindowManagerUntilOneStarts) {
  const xcb_window_t window = createWindow(classed("early\0Early\0"s));
  ASSERT_NO_FATAL_FAILURE(openList());
  // Already mapped, yet not listed: with no manager there is no client list on the root window to
  // name it.
  EXPECT_TRUE(list->taskbarWindows().empty());

  // The manager takes the windows that are already mapped.
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  EXPECT_TRUE(aCallSaw([&](const auto& now) {
    const auto seen = find(now, window);
    return seen && seen->appIds == std::vector<std::string>{"Early", "early"};
  }));
}

TEST_F(X11WindowListTest, ListedWindowThatIsGoneIsSkipped) {
  // No manager: the test writes the list itself, naming a window that no longer exists.
  ASSERT_NO_FATAL_FAILURE(openList());
  const xcb_window_t kept = createWindow(classed("kept\0Kept\0"s));
  const xcb_window_t gone = createWindow(classed("gone\0Gone\0"s));
  xcb_destroy_window(x_->get(), gone);
  // The missing window comes first, so a list that gave up at it would never reach the other.
  const std::array<xcb_window_t, 2> clientList{gone, kept};
  setProperty(x_->screen()->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, clientList.data(),
              clientList.size());
  xcb_flush(x_->get());
  EXPECT_TRUE(aCallSaw([&](const auto& now) {
    return now.size() == 1 && now[0].id == kept &&
           now[0].appIds == std::vector<std::string>{"Kept", "kept"};
  }));
}

TEST_F(X11WindowListTest, LostServerEmptiesTheListAndTellsOnce) {
  ASSERT_NO_FATAL_FAILURE(startWindowManager());
  ASSERT_NO_FATAL_FAILURE(openList());
  const xcb_window_t window = createWindow(classed("lost\0Lost\0"s));
  ASSERT_TRUE(aCallSaw([&](const auto& now) { return find(now, window).has_value(); }));
  // The losing of the server is to add exactly one call to this count.
  const std::size_t before = calls.size();

  server_->stop();
  // Both parts are needed: the list can already be empty while the call that tells of it is still
  // waiting in the queue.
  ASSERT_TRUE(waitFor([&] { return list->taskbarWindows().empty() && calls.size() > before; }));
  EXPECT_FALSE(list->activate(window));
  list.reset();  // its thread has ended: nothing more can come
  // Runs whatever was still queued, so that a second notice would show up in the count below.
  queue.runUntilIdle();
  EXPECT_EQ(calls.size(), before + 1);
  EXPECT_TRUE(calls.back().empty());
}

}  // namespace
}  // namespace tapdeck
