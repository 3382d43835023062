// The real host on a private X server with a window manager, driven by `tapdeck-remote`: the
// phone's application list holds the installed desktop entries with their icons and the
// running windows' applications, and a launch starts an installed entry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "support/child_process.hpp"
#include "support/desktop_host_test.hpp"
#include "support/desktop_tree.hpp"
#include "support/host_process.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using Stream = ChildProcess::Stream;

using testing::patience;

// Width and height from a PNG's header; nothing when it is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const Bytes& png) {
  static const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || !std::equal(signature.begin(), signature.end(), png.begin())) {
    return std::nullopt;
  }
  auto at = [&](std::size_t offset) {
    return std::uint32_t{png[offset]} << 24 | std::uint32_t{png[offset + 1]} << 16 |
           std::uint32_t{png[offset + 2]} << 8 | std::uint32_t{png[offset + 3]};
  };
  return std::pair{at(16), at(20)};
}

class HostAppsTest : public testing::DesktopHostTest {
 protected:
  HostAppsTest()
      : DesktopHostTest({.directory = "tapdeck-x11-apps",
                         .programs = {"/usr/bin/openbox", "/usr/bin/xterm"},
                         .windowManager = true}) {}

  void SetUp() override {
    DesktopHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    // The only system data directory the host sees: two entries, each the only one of its role
    // (calculator, terminal) and so among the favourites, and a theme with an icon.
    const auto data = root.path() / "data";
    testing::linkMimeDatabase(data);
    testing::writeDesktopEntry(data / "applications" / "org.example.Marker.desktop",
                               "Name=Marker\nExec=/usr/bin/touch " + marker().string() +
                                   "\nIcon=org.example.marker\nCategories=Utility;Calculator;\n");
    testing::writeDesktopEntry(data / "applications" / "test-xterm.desktop",
                               "Name=Test Terminal\nExec=/usr/bin/xterm\nStartupWMClass=XTerm\n"
                               "Categories=System;TerminalEmulator;\n");
    testing::writeIconThemeIndex(data / "icons" / "hicolor");
    testing::writePNG(data / "icons" / "hicolor" / "48x48" / "apps" / "org.example.marker.png", 48,
                      48);

    startHost({{"XDG_DATA_DIRS", data.string()}});
    ASSERT_EQ(testing::pairThroughTerminal(*host, TAPDECK_REMOTE_BINARY, phoneHome), "");
  }

  std::filesystem::path marker() const { return root.path() / "launched"; }

  // The list a phone gets on arrival, by bundle identifier.
  std::map<std::string, nlohmann::json> appsOnArrival() {
    auto child = remote({"resume", "--count", "2"});
    EXPECT_EQ(child->wait(patience), 0) << child->output(Stream::err);
    std::map<std::string, nlohmann::json> apps;
    std::istringstream lines(child->output(Stream::out));
    for (std::string line; std::getline(lines, line);) {
      const auto message = nlohmann::json::parse(line, nullptr, false);
      if (!message.contains("apps")) continue;
      for (const auto& app : message["apps"]["_0"]) apps[app["bundleID"]] = app;
    }
    return apps;
  }
};

TEST_F(HostAppsTest, InstalledEntriesWithIconsAndRunningWindowsReachThePhoneAndLaunch) {
  auto apps = appsOnArrival();
  ASSERT_TRUE(apps.contains("org.example.Marker")) << host->process().output(Stream::err);
  ASSERT_TRUE(apps.contains("test-xterm"));
  EXPECT_EQ(apps["test-xterm"]["isRunning"], false);
  EXPECT_EQ(apps["org.example.Marker"]["name"], "Marker");
  const auto icon = base64Decode(apps["org.example.Marker"]["iconPNG"].get<std::string>());
  ASSERT_TRUE(icon);
  EXPECT_EQ(pngSize(*icon), (std::pair<std::uint32_t, std::uint32_t>{96, 96}));

  ChildProcess xterm("/usr/bin/xterm", {}, {{"DISPLAY", server->display()}});
  bool running = false;
  for (auto end = std::chrono::steady_clock::now() + patience;
       !running && std::chrono::steady_clock::now() < end;) {
    apps = appsOnArrival();
    running = apps.contains("test-xterm") && apps["test-xterm"]["isRunning"] == true;
    if (!running) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(running) << "the xterm's window never counted as the entry's";

  auto launch = remote({"launch", "org.example.Marker"});
  EXPECT_EQ(launch->wait(patience), 0) << launch->output(Stream::err);
  for (auto end = std::chrono::steady_clock::now() + patience;
       !std::filesystem::exists(marker()) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(std::filesystem::exists(marker())) << host->process().output(Stream::err);
}

}  // namespace
}  // namespace tapdeck
