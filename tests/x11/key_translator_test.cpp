#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

// xcb's XKB header names a struct member after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/keymap.hpp"
#include "platform/xkb/key_translator.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/private_x_server.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using Action = KeyTranslator::Action;

using testing::xvfb;
constexpr const char* setxkbmap = "/usr/bin/setxkbmap";
constexpr auto settle = X11KeymapTiming{}.settleDelay;

// An X server of the test's own, since these tests change its keyboard layout. The server
// picks a free display and reports it once it accepts connections (-displayfd); given a
// display, it takes that one (to come back where a stopped one was).
class OwnXServer {
 public:
  explicit OwnXServer(const std::optional<std::string>& display = std::nullopt) {
    std::vector<std::string> arguments;
    if (display) arguments.push_back(*display);
    for (const char* word :
         {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"}) {
      arguments.emplace_back(word);
    }
    process_ = std::make_unique<ChildProcess>(xvfb, arguments);
    if (process_->waitForOutput(ChildProcess::Stream::out, "\n", 20s)) {
      std::string number = process_->output(ChildProcess::Stream::out);
      number.erase(number.find('\n'));
      display_ = ":" + number;
    }
  }
  ~OwnXServer() { stop(); }

  // Empty when the server did not come up.
  const std::string& display() const { return display_; }
  void stop() {
    process_->signal(SIGTERM);
    process_->wait(10s);
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

class XkbKeyTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(xvfb)) GTEST_SKIP() << "needs " << xvfb;
    if (!std::filesystem::exists(setxkbmap)) GTEST_SKIP() << "needs " << setxkbmap;
    server_ = std::make_unique<OwnXServer>();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not come up";
    display_ = server_->display();
    keymaps_ = X11KeymapWatcher::create(X11Display(display_), queue_);
    ASSERT_TRUE(keymaps_->reach());
    translator_ = std::make_unique<XkbKeyTranslator>(keymaps_);
    subscription_ = translator_->observeChanges([this] { ++changes_; });
  }

  // Runs setxkbmap with arguments on the test's server, then lets the translator take in what
  // the server told it and lets the settle delay pass.
  void setLayout(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-display", display_};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess process(setxkbmap, all);
    ASSERT_EQ(process.wait(20s), 0) << process.output(ChildProcess::Stream::err);
    settleNotifications();
  }

  void settleNotifications() {
    keymaps_->readPendingNotifications();
    clock_.advance(settle);
  }

  std::optional<std::string> label(std::uint16_t code, unsigned modifiers = 0) {
    return translator_->translate(code, Action::display, modifiers);
  }

  // A connection of the test's own, with the XKB extension ready for requests.
  X11Connection testConnection() {
    auto connection = X11Connection::open(display_);
    EXPECT_TRUE(connection);
    EXPECT_EQ(
        xkb_x11_setup_xkb_extension(connection->get(), 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                    nullptr, nullptr, nullptr, nullptr),
        1);
    return std::move(*connection);
  }

  VirtualClock clock_;
  ManualQueue queue_{clock_, "main"};
  std::unique_ptr<OwnXServer> server_;
  std::string display_;
  std::shared_ptr<X11KeymapWatcher> keymaps_;
  std::unique_ptr<XkbKeyTranslator> translator_;
  Subscription subscription_;
  int changes_ = 0;
};

TEST_F(XkbKeyTranslatorTest, UsLayoutGivesTheUsPositions) {
  setLayout({"us"});
  // Where each character sits on a US keyboard, in virtual key codes.
  const std::pair<const char*, std::uint16_t> positions[] = {
      {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},  {"e", 14}, {"f", 3},   {"g", 5},  {"h", 4},
      {"i", 34}, {"j", 38}, {"k", 40}, {"l", 37}, {"m", 46}, {"n", 45},  {"o", 31}, {"p", 35},
      {"q", 12}, {"r", 15}, {"s", 1},  {"t", 17}, {"u", 32}, {"v", 9},   {"w", 13}, {"x", 7},
      {"y", 16}, {"z", 6},  {"0", 29}, {"1", 18}, {"2", 19}, {"3", 20},  {"4", 21}, {"5", 23},
      {"6", 22}, {"7", 26}, {"8", 28}, {"9", 25}, {"-", 27}, {"=", 24},  {",", 43}, {".", 47},
      {"/", 44}, {";", 41}, {"'", 39}, {"[", 33}, {"]", 30}, {"\\", 42}, {"`", 50}, {" ", 49},
  };
  EXPECT_TRUE(translator_->hasLayout());
  for (const auto& [character, code] : positions) {
    EXPECT_EQ(translator_->translate(code, Action::down, KeyTranslator::noModifiers), character)
        << code;
  }
  EXPECT_EQ(label(0, KeyTranslator::shift), "A");
  EXPECT_EQ(label(18, KeyTranslator::shift), "!");
  EXPECT_EQ(translator_->translate(36, Action::down, 0), "\r");
  EXPECT_EQ(translator_->translate(123, Action::down, 0), std::nullopt);  // an arrow: no text
  EXPECT_EQ(translator_->translate(52, Action::down, 0), std::nullopt);   // no such key
  EXPECT_EQ(translator_->translate(128, Action::down, 0), std::nullopt);
  // Xvfb's keyboard model is pc105.
  EXPECT_EQ(translator_->kind(), KeyboardKind::iso);
}

TEST_F(XkbKeyTranslatorTest, GermanLayoutSwapsYAndZAndShowsDeadKeys) {
  setLayout({"us"});
  const int before = changes_;
  ASSERT_EQ(label(6), "z");
  ASSERT_EQ(label(16), "y");

  setLayout({"de"});
  EXPECT_EQ(changes_, before + 1);
  EXPECT_EQ(label(6), "y");
  EXPECT_EQ(label(16), "z");
  EXPECT_EQ(label(6, KeyTranslator::shift), "Y");
  // Option is AltGr: the third level.
  EXPECT_EQ(label(12, KeyTranslator::option), "@");
  EXPECT_EQ(label(28, KeyTranslator::option), "[");

  // Dead keys: the key left of 1 and the key left of Backspace.
  struct Case {
    std::uint16_t code;
    unsigned modifiers;
    const char* shown;
  };
  const Case deadKeys[] = {
      {50, KeyTranslator::noModifiers, "^"},
      {24, KeyTranslator::noModifiers, "\u00B4"},
      {24, KeyTranslator::shift, "`"},
  };
  for (const Case& c : deadKeys) {
    EXPECT_EQ(label(c.code, c.modifiers), c.shown) << c.code;
    EXPECT_EQ(translator_->translate(c.code, Action::down, c.modifiers), std::nullopt) << c.code;
  }
  EXPECT_EQ(translator_->kind(), KeyboardKind::iso);
}

TEST_F(XkbKeyTranslatorTest, GroupChangesAreReportedAndAnInjectedKeyIsNot) {
  setLayout({"-layout", "us,de"});
  const int afterLayouts = changes_;
  EXPECT_EQ(label(6), "z");

  // Switching to the second group.
  X11Connection test = testConnection();
  xcb_connection_t* c = test.get();
  auto error = xcb_request_check(
      c, xcb_xkb_latch_lock_state_checked(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0));
  ASSERT_EQ(error, nullptr);
  settleNotifications();
  EXPECT_EQ(changes_, afterLayouts + 1);
  EXPECT_EQ(label(6), "y");

  // A key injected through XTEST makes the server switch the core keyboard to its XTEST device
  // and announce a new keyboard; the keymap stays what it was.
  const xcb_keycode_t keycode = 38;  // AC01 on the evdev keycodes Xvfb uses
  for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
    xcb_test_fake_input(c, type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  settleNotifications();
  EXPECT_EQ(changes_, afterLayouts + 1);
  EXPECT_EQ(label(6), "y");
}

// The poster binds spare keys for a moment; the watcher must not take that for a new layout.
TEST_F(XkbKeyTranslatorTest, BindingsOfOwnKeysAreNoLayoutChange) {
  setLayout({"us"});
  const int before = changes_;
  X11Connection test = testConnection();
  xcb_connection_t* c = test.get();
  // Two keys without any keysym, as X11SpareKeys finds them.
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto mapping = ownReply(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
  ASSERT_TRUE(mapping);
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  std::vector<xcb_keycode_t> spare;
  for (int index = count - 1; index >= 0 && spare.size() < 2; --index) {
    bool empty = true;
    for (int level = 0; level < mapping->keysyms_per_keycode; ++level) {
      empty = empty && keysyms[index * mapping->keysyms_per_keycode + level] == 0;
    }
    if (empty) spare.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + index));
  }
  ASSERT_EQ(spare.size(), 2u);
  const xcb_keycode_t own = spare[0];
  keymaps_->setOwnKeys([own](xcb_keycode_t key) { return key == own; });

  auto bind = [&](xcb_keycode_t key) {
    const xcb_keysym_t keysym = XKB_KEY_EuroSign;
    ASSERT_EQ(
        ownReply(xcb_request_check(c, xcb_change_keyboard_mapping_checked(c, 1, key, 1, &keysym))),
        nullptr);
    settleNotifications();
  };
  bind(own);
  EXPECT_EQ(changes_, before);
  bind(spare[1]);
  EXPECT_EQ(changes_, before + 1);
}

TEST_F(XkbKeyTranslatorTest, NotificationsArriveWithoutBeingAskedFor) {
  ChildProcess process(setxkbmap, {"-display", display_, "de"});
  ASSERT_EQ(process.wait(20s), 0) << process.output(ChildProcess::Stream::err);
  // The watching thread hands the connection to the queue on its own time: wait (bounded)
  // until that has armed the settle timer, then let virtual time pass.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!clock_.nextDueTime() && std::chrono::steady_clock::now() < deadline) {
    clock_.runUntilIdle();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(clock_.nextDueTime()) << "no notification seen";
  clock_.advance(settle);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(label(6), "y");
}

TEST_F(XkbKeyTranslatorTest, LostServerLeavesNoLayoutUntilItIsBack) {
  testing::LogCapture log("platform");
  setLayout({"de"});
  const int before = changes_;

  server_->stop();
  keymaps_->readPendingNotifications();
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(translator_->hasLayout());
    EXPECT_EQ(label(6), std::nullopt);
  }
  EXPECT_EQ(log.linesWith("has gone away"), 1);

  // The new server has the default (us) layout: the retry finds it and reports the change.
  server_ = std::make_unique<OwnXServer>(display_);
  ASSERT_EQ(server_->display(), display_);
  clock_.advance(X11KeymapTiming{}.reconnectDelay);
  EXPECT_EQ(changes_, before + 1);
  EXPECT_TRUE(translator_->hasLayout());
  EXPECT_EQ(label(6), "z");
  EXPECT_EQ(log.linesWith("is back"), 1);
}

}  // namespace
}  // namespace tapdeck
