// The real `tapdeck` with its windows on a private X server with a window manager (openbox)
// and a system tray (trayer): the tray icon is embedded, the welcome window opens on the first
// launch only, a second start brings it back and exits, a phone's pairing request gets the
// alert and Return allows it, and losing the X server ends the host with its stores intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/pairing_prompt.hpp"
#include "support/child_process.hpp"
#include "support/desktop_host_test.hpp"
#include "support/host_process.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using Stream = ChildProcess::Stream;

using testing::patience;

// Polls check every 100 ms until it holds or patience runs out.
template <class Check>
bool eventually(Check check, std::chrono::steady_clock::duration timeout = patience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The host here has its windows, so it is no headless HostProcess: each test starts it itself.
class HostWindowsTest : public testing::PrivateDesktopTest {
 protected:
  HostWindowsTest()
      : PrivateDesktopTest({.directory = "tapdeck-x11-windows",
                            .programs = {"/usr/bin/openbox", "/usr/bin/trayer", "/usr/bin/xdotool",
                                         "/usr/bin/xwininfo"},
                            .windowManager = true}) {}

  void TearDown() override {
    if (host) {
      host->signal(SIGTERM);
      EXPECT_EQ(host->wait(10s), 0) << host->output(Stream::err);
    }
  }

  std::map<std::string, std::string> environment() {
    auto variables = hostHome.environment();
    variables["DISPLAY"] = server->display();
    // No session bus: the tray icon goes to the X11 tray, and nothing reaches a real bus.
    variables["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root.path() / "no-bus").string();
    variables["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (root.path() / "no-bus").string();
    variables.erase("QT_QPA_PLATFORM");
    variables["QT_QPA_PLATFORM"] = "xcb";
    return variables;
  }

  void startTray() {
    tray = std::make_unique<ChildProcess>(
        "/usr/bin/trayer",
        std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "32", "--transparent", "false"},
        std::map<std::string, std::string>{{"DISPLAY", server->display()}});
    ASSERT_TRUE(eventually([&] {
      return !run("xdotool", {"search", "--class", "trayer"}).empty();
    })) << "trayer did not come up";
  }

  // The host with windows, ready once it advertises.
  std::unique_ptr<ChildProcess> startHost() {
    port = testing::freeLoopbackPort();
    auto child = std::make_unique<ChildProcess>(
        TAPDECK_HOST_BINARY,
        std::vector<std::string>{"--platform", "linux", "--port", std::to_string(port)},
        environment());
    const std::string ready = "advertising on port " + std::to_string(port);
    EXPECT_TRUE(child->waitForOutput(Stream::err, ready, patience)) << child->output(Stream::err);
    return child;
  }

  // A program's standard output; empty when it fails.
  std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child("/usr/bin/" + program, arguments, {{"DISPLAY", server->display()}});
    const auto status = child.wait(patience);
    if (status != 0) return {};
    return child.output(Stream::out);
  }

  // The visible windows titled exactly title, one id per line.
  std::string visibleWindows(const std::string& title) {
    return run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
  }

  // True when a window of the tapdeck program sits inside trayer's panel.
  bool trayIconEmbedded() {
    const std::string panels = run("xdotool", {"search", "--class", "trayer"});
    std::istringstream ids(panels);
    for (std::string id; std::getline(ids, id);) {
      const std::string tree = run("xwininfo", {"-tree", "-id", id});
      if (tree.find("\"tapdeck\"") != std::string::npos ||
          tree.find("\"Tapdeck\"") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<ChildProcess> remote(const std::vector<std::string>& arguments) {
    return testing::startRemote(TAPDECK_REMOTE_BINARY, port, phoneHome, arguments);
  }

  void pressKey(const std::string& window, const std::string& key) {
    run("xdotool", {"windowactivate", "--sync", window, "key", key});
  }

  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  // A phone asks the host (with the tray up) to pair, and the alert is answered with key once
  // it takes keys; the phone's `pair` process is returned.
  std::unique_ptr<ChildProcess> answerPairingWith(const std::string& key) {
    startTray();
    host = startHost();
    auto pairing = remote({"pair", "--yes"});
    EXPECT_TRUE(eventually([&] { return !visibleWindows("Tapdeck").empty(); }))
        << host->output(Stream::err);
    std::this_thread::sleep_for(pairingAnswerGuard);
    pressKey(firstLine(visibleWindows("Tapdeck")), key);
    return pairing;
  }

  std::unique_ptr<ChildProcess> tray;
  std::unique_ptr<ChildProcess> host;
  std::uint16_t port = 0;
};

TEST_F(HostWindowsTest, FirstLaunchShowsTheTrayIconAndTheWelcomeWindowOnce) {
  startTray();
  host = startHost();
  ASSERT_TRUE(eventually([&] { return trayIconEmbedded(); })) << host->output(Stream::err);
  ASSERT_TRUE(eventually([&] { return !visibleWindows("Welcome to Tapdeck").empty(); }))
      << host->output(Stream::err);
  const std::string welcome = firstLine(visibleWindows("Welcome to Tapdeck"));

  // Return is "Done": the window goes away, but the program stays.
  pressKey(welcome, "Return");
  ASSERT_TRUE(eventually([&] { return visibleWindows("Welcome to Tapdeck").empty(); }));

  // A second start asks the running host to show its welcome window, and leaves.
  ChildProcess second(TAPDECK_HOST_BINARY, {"--platform", "linux"}, environment());
  EXPECT_EQ(second.wait(patience), 0) << second.output(Stream::err);
  ASSERT_TRUE(eventually([&] { return !visibleWindows("Welcome to Tapdeck").empty(); }));
  // The same window comes back: one such window exists, shown or not (Qt makes the X window
  // anew when it shows a closed one, so its id is no identity).
  const std::string all = run("xdotool", {"search", "--name", "^Welcome to Tapdeck$"});
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;

  // The next launch is not the first: tray icon, no welcome window.
  host->signal(SIGTERM);
  ASSERT_EQ(host->wait(10s), 0) << host->output(Stream::err);
  host = startHost();
  ASSERT_TRUE(eventually([&] { return trayIconEmbedded(); })) << host->output(Stream::err);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(visibleWindows("Welcome to Tapdeck").empty());
}

TEST_F(HostWindowsTest, APhoneAskingToPairGetsTheAlertAndReturnAllowsIt) {
  auto pairing = answerPairingWith("Return");
  ASSERT_EQ(pairing->wait(patience), 0) << pairing->output(Stream::err);
  EXPECT_TRUE(eventually([&] { return visibleWindows("Tapdeck").empty(); }));

  // Paired: the phone resumes without another question.
  auto resume = remote({"resume", "--count", "1"});
  EXPECT_EQ(resume->wait(patience), 0) << resume->output(Stream::err);
}

// A Return meant for another window, typed as the alert appears, allows no one.
TEST_F(HostWindowsTest, AReturnAsTheAlertAppearsAllowsNoOne) {
  startTray();
  host = startHost();
  auto pairing = remote({"pair", "--yes"});
  ASSERT_TRUE(eventually([&] { return !visibleWindows("Tapdeck").empty(); }, patience))
      << host->output(Stream::err);
  const auto seen = std::chrono::steady_clock::now();
  const std::string alert = firstLine(visibleWindows("Tapdeck"));
  pressKey(alert, "Return");
  // The alert appeared at most one poll (and a search) before it was seen; on a machine slow
  // enough to take most of the guard for that, nothing can be said.
  if (std::chrono::steady_clock::now() - seen > pairingAnswerGuard / 2) {
    GTEST_SKIP() << "the key took too long to send to show the guard";
  }
  EXPECT_FALSE(pairing->wait(pairingAnswerGuard)) << "the early Return allowed the phone";
  EXPECT_FALSE(visibleWindows("Tapdeck").empty());

  // A deliberate Return, later, still means Allow.
  pressKey(alert, "Return");
  EXPECT_EQ(pairing->wait(patience), 0) << pairing->output(Stream::err);
}

TEST_F(HostWindowsTest, EscapeOnTheAlertRefusesThePhone) {
  auto pairing = answerPairingWith("Escape");
  EXPECT_NE(pairing->wait(patience), 0);
  EXPECT_NE(pairing->output(Stream::err).find("denied"), std::string::npos)
      << pairing->output(Stream::err);
}

// The login item starts the windowed program: a headless start before the first windowed one
// writes no autostart entry, and leaves the first launch (welcome, login item) to it.
TEST_F(HostWindowsTest, AHeadlessFirstStartLeavesTheLoginItemToTheWindowedOne) {
  const auto entry = hostHome.configHome() / "autostart" / "tapdeck.desktop";
  auto headless =
      testing::startDesktopHost(TAPDECK_HOST_BINARY, hostHome, server->display(), root.path());
  EXPECT_EQ(headless->stop(), 0) << headless->process().output(Stream::err);
  EXPECT_FALSE(std::filesystem::exists(entry));

  host = startHost();
  ASSERT_TRUE(eventually([&] { return !visibleWindows("Welcome to Tapdeck").empty(); }))
      << host->output(Stream::err);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry); }));
  std::ifstream file(entry);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec="), std::string::npos) << text;
}

TEST_F(HostWindowsTest, WithoutATrayTheWelcomeWindowShowsAtEveryStart) {
  host = startHost();
  ASSERT_TRUE(eventually([&] { return !visibleWindows("Welcome to Tapdeck").empty(); }));
  EXPECT_NE(host->output(Stream::err).find("no system tray"), std::string::npos);
  host->signal(SIGTERM);
  ASSERT_EQ(host->wait(10s), 0) << host->output(Stream::err);
  host = startHost();
  EXPECT_TRUE(eventually([&] { return !visibleWindows("Welcome to Tapdeck").empty(); }))
      << "without a tray it is the way to the menu";
}

TEST_F(HostWindowsTest, LosingTheXServerEndsTheHostWithItsStoresIntact) {
  auto pairing = answerPairingWith("Return");
  ASSERT_EQ(pairing->wait(patience), 0) << pairing->output(Stream::err);

  tray.reset();
  server->stop();
  const auto status = host->wait(patience);
  ASSERT_TRUE(status.has_value()) << "the host kept running without its display";
  EXPECT_EQ(*status, 1) << host->output(Stream::err);
  host.reset();

  for (const auto& file : {hostHome.configHome() / "tapdeck" / "defaults.json",
                           hostHome.dataHome() / "tapdeck" / "keychain.json"}) {
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    const auto parsed = nlohmann::json::parse(in, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << file;
  }
}

}  // namespace
}  // namespace tapdeck
