// The real host on a private X server (`tapdeck --headless --platform linux`), driven by
// `tapdeck-remote` as a phone would drive it: what the phone sends must arrive in real X
// clients — the recording window, and an xterm for a double click.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/utf.hpp"
#include "protocol/server_message.hpp"
#include "support/child_process.hpp"
#include "support/desktop_host_test.hpp"
#include "support/host_process.hpp"
#include "x11/input_test_display.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RecordingWindow;
using testing::SeenEvent;
using Kind = SeenEvent::Kind;
using Stream = ChildProcess::Stream;

using testing::patience;
constexpr std::uint16_t button1Held = XCB_BUTTON_MASK_1;
constexpr std::uint16_t controlHeld = XCB_MOD_MASK_CONTROL;

std::string describe(const std::vector<SeenEvent>& events) {
  static const char* const names[] = {"press", "release", "motion", "keyPress", "keyRelease"};
  std::ostringstream text;
  for (const auto& event : events) {
    text << names[static_cast<int>(event.kind)] << " " << event.detail << " at " << event.x << ","
         << event.y << (event.state & button1Held ? " (button 1 held)" : "") << "; ";
  }
  return text.str();
}

std::u32string charactersTyped(const std::vector<SeenEvent>& events) {
  std::u32string text;
  for (const auto& event : events) {
    if (event.kind == Kind::keyPress && event.character != 0) text.push_back(event.character);
  }
  return text;
}

// The PRIMARY selection's text as its owner converts it to UTF-8; empty without an owner.
std::string primarySelection(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto intern = [c](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  };
  const xcb_atom_t utf8 = intern("UTF8_STRING");
  const xcb_atom_t target = intern("TAPDECK_SELECTION");
  const xcb_window_t requestor = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_convert_selection(c, requestor, XCB_ATOM_PRIMARY, utf8, target, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::string text;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == nullptr) {
      if (xcb_connection_has_error(c) != 0) break;
      pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&descriptor, 1, 100);
      continue;
    }
    const bool notified = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
    const bool converted =
        notified && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
    std::free(event);
    if (!notified) continue;
    if (converted) {
      auto* reply = xcb_get_property_reply(
          c, xcb_get_property(c, 1, requestor, target, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
          nullptr);
      if (reply != nullptr) {
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      }
      std::free(reply);
    }
    break;
  }
  xcb_disconnect(c);
  return text;
}

// Each test has an X server and a host of its own, with one paired phone.
class HostInputTest : public testing::DesktopHostTest {
 protected:
  HostInputTest() : DesktopHostTest({"tapdeck-x11-host"}) {}

  void SetUp() override {
    DesktopHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startHost();
    ASSERT_EQ(testing::pairThroughTerminal(*host, TAPDECK_REMOTE_BINARY, phoneHome), "");
  }

  // One message through a session of its own; the host has read it when this returns. The
  // window reads its events meanwhile, as a live client does: a key typed through a spare
  // keycode is decoded with the keymap read at its MappingNotify, and that binding lasts
  // only half a second.
  void send(const std::vector<std::string>& arguments, RecordingWindow* window = nullptr) {
    auto child = remote(arguments);
    std::optional<int> exit;
    for (auto end = std::chrono::steady_clock::now() + patience;
         !(exit = child->wait(0s)) && std::chrono::steady_clock::now() < end;) {
      if (window != nullptr) {
        window->waitUntil([](const auto&) { return false; }, 10ms);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    EXPECT_EQ(exit, 0) << arguments[0] << ": " << child->output(Stream::err);
  }
  void setLayout(const std::string& layout) {
    ASSERT_EQ(server->run("/usr/bin/setxkbmap", {"-layout", layout}), 0);
  }
};

TEST_F(HostInputTest, PointerMovesClicksDragsAndScrollsInAWindow) {
  RecordingWindow window(server->display());
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(window.connection())).data;
  const int centreX = screen->width_in_pixels / 2;
  const int centreY = screen->height_in_pixels / 2;
  const int x = centreX + 30, y = centreY - 20;  // after the relative move
  const int dragX = x + 40, dragY = y + 10;
  const auto wheel = [&](int button) {
    return std::vector<SeenEvent>{{Kind::press, button, dragX, dragY},
                                  {Kind::release, button, dragX, dragY}};
  };
  const auto joined = [](std::vector<std::vector<SeenEvent>> parts) {
    std::vector<SeenEvent> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Step {
    std::vector<std::string> command;
    std::vector<SeenEvent> expected;
    // A phone that leaves lets go of the button it holds: this one stays connected while
    // the next commands, each a phone of its own, drag.
    bool staysConnected = false;
  };
  const Step steps[] = {
      {{"moveAbsolute", "0.5", "0.5"}, {{Kind::motion, 0, centreX, centreY}}},
      {{"move", "30", "--", "-20"}, {{Kind::motion, 0, x, y}}},
      // A release's state is the one before it: the button still held.
      {{"click"}, {{Kind::press, 1, x, y}, {Kind::release, 1, x, y, button1Held}}},
      {{"button", "left", "down", "--wait", "120"}, {{Kind::press, 1, x, y}}, true},
      {{"move", "40", "10"}, {{Kind::motion, 0, dragX, dragY, button1Held}}},
      {{"button", "left", "up"}, {{Kind::release, 1, dragX, dragY, button1Held}}},
      // 40 points a wheel click: 100 up is two clicks, the 20 left over count with the next.
      {{"scroll", "0", "100", "began"}, joined({wheel(4), wheel(4)})},
      {{"scroll", "0", "20", "changed"}, wheel(4)},
      {{"scroll", "--", "0", "-45", "ended"}, wheel(5)},
      {{"scroll", "85", "0", "began"}, joined({wheel(6), wheel(6)})},
  };
  std::unique_ptr<ChildProcess> holder;
  for (const Step& step : steps) {
    window.seen.clear();
    if (step.staysConnected) {
      holder = remote(step.command);
    } else {
      send(step.command, &window);
    }
    window.waitUntil([&](const auto& seen) { return seen.size() >= step.expected.size(); });
    bool same = window.seen.size() == step.expected.size();
    for (std::size_t i = 0; same && i < step.expected.size(); ++i) {
      const SeenEvent& seen = window.seen[i];
      const SeenEvent& expected = step.expected[i];
      same = seen.kind == expected.kind && seen.detail == expected.detail && seen.x == expected.x &&
             seen.y == expected.y && (seen.state & button1Held) == expected.state;
    }
    EXPECT_TRUE(same) << step.command[0] << " " << step.command[1 % step.command.size()]
                      << "\n  seen:     " << describe(window.seen)
                      << "\n  expected: " << describe(step.expected);
  }
  ASSERT_NE(holder, nullptr);
  holder->signal(SIGINT);
  EXPECT_EQ(holder->wait(patience), 0) << holder->output(Stream::err);
}

TEST_F(HostInputTest, TextAndShortcutsOnUsAndGermanLayouts) {
  RecordingWindow window(server->display());
  const std::u32string text = U"zy h\u00e9llo\u20ac\tok";
  for (const std::string layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    setLayout(layout);
    const auto keymap = window.keyboardMapping();

    window.seen.clear();
    send({"text", "zy h\u00e9llo\u20ac\tok"}, &window);
    window.waitUntil([&](const auto& seen) { return charactersTyped(seen).size() >= text.size(); });
    EXPECT_EQ(charactersTyped(window.seen), text);

    // Command+Z is Control with the key that types z on this layout.
    window.seen.clear();
    send({"shortcut", "z", "--modifiers", "1"}, &window);
    window.waitUntil([&](const auto& seen) {
      return std::any_of(seen.begin(), seen.end(), [](const SeenEvent& e) {
        return e.kind == Kind::keyPress && e.keysym == XKB_KEY_z;
      });
    });
    const auto z = std::find_if(window.seen.begin(), window.seen.end(), [](const SeenEvent& e) {
      return e.kind == Kind::keyPress && e.keysym == XKB_KEY_z;
    });
    ASSERT_NE(z, window.seen.end());
    EXPECT_EQ(z->state & controlHeld, controlHeld);

    // Every binding the text changed is back.
    auto now = window.keyboardMapping();
    for (auto end = std::chrono::steady_clock::now() + 5s;
         now != keymap && std::chrono::steady_clock::now() < end; now = window.keyboardMapping()) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(now, keymap);
  }
}

TEST_F(HostInputTest, DoubleClickSelectsAWordInAnXterm) {
  if (!std::filesystem::exists("/usr/bin/xterm")) {
    GTEST_SKIP() << "needs /usr/bin/xterm (scripts/bootstrap installs it)";
  }
  const std::map<std::string, std::string> display{{"DISPLAY", server->display()}};
  ChildProcess xterm("/usr/bin/xterm",
                     {"-geometry", "40x4+0+0", "-fa", "Mono", "-fs", "12", "-e", "sh", "-c",
                      "echo tapdeck selection; exec sleep 600"},
                     display);
  ChildProcess search("/usr/bin/xdotool", {"search", "--sync", "--onlyvisible", "--class", "XTerm"},
                      display);
  ASSERT_EQ(search.wait(patience), 0) << search.output(Stream::err);
  const auto window = static_cast<xcb_window_t>(std::stoul(search.output(Stream::out)));

  // The middle of the first word: xterm's cells fill the window inside a 2-pixel border.
  xcb_connection_t* c = xcb_connect(server->display().c_str(), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  auto* origin = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr);
  ASSERT_NE(geometry, nullptr);
  ASSERT_NE(origin, nullptr);
  const double cellWidth = (geometry->width - 4) / 40.0;
  const double cellHeight = (geometry->height - 4) / 4.0;
  const double x = origin->dst_x + 2 + 3.5 * cellWidth;
  const double y = origin->dst_y + 2 + 0.5 * cellHeight;
  const double width = screen->width_in_pixels, height = screen->height_in_pixels;
  std::free(geometry);
  std::free(origin);
  xcb_disconnect(c);

  send({"moveAbsolute", std::to_string(x / width), std::to_string(y / height)});
  // The shell may print its line just after the window shows: a few tries.
  std::string selected;
  for (int attempt = 0; attempt < 3 && selected != "tapdeck"; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(300ms);
    send({"click", "left", "2"});
    selected = primarySelection(server->display());
  }
  EXPECT_EQ(selected, "tapdeck");
}

// Input does not outlive its phone: each `tapdeck-remote` command is a session of its own,
// which ends once its message is sent.
TEST_F(HostInputTest, APhoneThatLeavesStopsTypingAndReleasesItsButton) {
  RecordingWindow window(server->display());
  const auto keyPresses = [](const std::vector<SeenEvent>& seen) {
    return std::count_if(seen.begin(), seen.end(),
                         [](const SeenEvent& e) { return e.kind == Kind::keyPress; });
  };
  const auto idle = [&](std::chrono::milliseconds time) {
    window.waitUntil([](const auto&) { return false; }, time);
  };

  // Characters no key of the layout types go through the few spare keys, each kept half a
  // second after its use: thousands of distinct ones take minutes to type.
  std::u32string text;
  for (char32_t c = 0x4E00; c < 0x4E00 + 4000; ++c) text.push_back(c);
  send({"text", utf::encodeUtf8(text)}, &window);
  idle(1000ms);  // presses sent before the host saw the phone leave arrive meanwhile
  const auto typedWhenGone = keyPresses(window.seen);
  idle(3000ms);
  EXPECT_EQ(keyPresses(window.seen), typedWhenGone);
  EXPECT_LT(typedWhenGone, static_cast<std::ptrdiff_t>(text.size()));

  // A button pressed by a phone that then leaves is let go.
  window.seen.clear();
  send({"button", "left", "down"}, &window);
  window.waitUntil([](const auto& seen) {
    return std::any_of(seen.begin(), seen.end(),
                       [](const SeenEvent& e) { return e.kind == Kind::release && e.detail == 1; });
  });
  std::vector<SeenEvent> buttons;
  std::copy_if(window.seen.begin(), window.seen.end(), std::back_inserter(buttons),
               [](const SeenEvent& e) { return e.kind == Kind::press || e.kind == Kind::release; });
  ASSERT_EQ(buttons.size(), 2u) << describe(window.seen);
  EXPECT_EQ(buttons[0].kind, Kind::press);
  EXPECT_EQ(buttons[1].kind, Kind::release);
  auto* pointer = xcb_query_pointer_reply(
      window.connection(), xcb_query_pointer(window.connection(), window.root()), nullptr);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->mask & button1Held, 0);
  std::free(pointer);
}

TEST_F(HostInputTest, LayoutSwitchPushesNewKeyCapsToASubscribedPhone) {
  setLayout("us");
  auto phone = remote({"layout", "--wait", "120"});
  const std::string mark = "{\"keyboardLayout\"";
  const auto first = phone->waitForOutput(Stream::out, mark, patience);
  ASSERT_TRUE(first) << phone->output(Stream::err);
  setLayout("de");
  const auto second = phone->waitForOutput(Stream::out, mark, patience, *first);
  ASSERT_TRUE(second) << phone->output(Stream::out);
  phone->signal(SIGINT);
  EXPECT_EQ(phone->wait(patience), 0) << phone->output(Stream::err);

  // Y and Z (codes 16 and 6) trade places from us to de.
  std::vector<KeyboardLabels> pushed;
  std::istringstream lines(phone->output(Stream::out));
  for (std::string line; std::getline(lines, line);) {
    auto message = decode<ServerMessage>(line);
    ASSERT_TRUE(message.ok()) << line;
    if (const auto* layout = message->as<ServerMessage::KeyboardLayout>()) {
      pushed.push_back(layout->labels);
    }
  }
  ASSERT_GE(pushed.size(), 2u);
  EXPECT_EQ(pushed.front().keys.at(6).base, "z");
  EXPECT_EQ(pushed.front().keys.at(16).base, "y");
  EXPECT_EQ(pushed.back().keys.at(6).base, "y");
  EXPECT_EQ(pushed.back().keys.at(16).base, "z");
}

}  // namespace
}  // namespace tapdeck
