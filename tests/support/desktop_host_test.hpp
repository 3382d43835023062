#pragma once

// Fixtures for tests of the real host on a desktop of their own: a private X server, with a
// window manager when the test needs one, and the host's and the phone's XDG homes. The test
// program defines TAPDECK_HOST_BINARY and TAPDECK_REMOTE_BINARY.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/host_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temporary_directory.hpp"
#include "support/window_manager.hpp"

namespace tapdeck::testing {

// How long a desktop host test waits for the host or the desktop to show something.
inline constexpr std::chrono::seconds patience{30};

struct PrivateDesktop {
  std::string directory;                   // the temporary directory's prefix
  std::vector<std::string> programs = {};  // besides Xvfb; the test is skipped without one
  std::string size = "1280x800";           // the screen's, width x height
  bool windowManager = false;              // openbox, for tests that need windows managed
};

// A private X server of its own for each test. A subclass's SetUp calls this one first and
// returns when it skipped or failed (IsSkipped() || HasFatalFailure()).
class PrivateDesktopTest : public ::testing::Test {
 protected:
  explicit PrivateDesktopTest(PrivateDesktop desktop)
      : root(desktop.directory), desktop_(std::move(desktop)) {}

  void SetUp() override {
    std::vector<std::string> programs{"/usr/bin/Xvfb"};
    programs.insert(programs.end(), desktop_.programs.begin(), desktop_.programs.end());
    for (const std::string& program : programs) {
      if (!std::filesystem::exists(program)) GTEST_SKIP() << "needs " << program;
    }
    server = std::make_unique<PrivateXServer>(std::nullopt, desktop_.size);
    ASSERT_FALSE(server->display().empty()) << "Xvfb did not come up";
    if (desktop_.windowManager) {
      windowManager = startOpenbox(server->display(), hostHome.environment());
      ASSERT_NE(windowManager, nullptr) << "openbox did not start managing windows";
    }
  }

  TemporaryDirectory root;
  XdgHome hostHome{root.path() / "host"};
  XdgHome phoneHome{root.path() / "phone"};
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<ChildProcess> windowManager;

 private:
  const PrivateDesktop desktop_;
};

// The headless host on the private desktop (the linux platform), stopped cleanly after each
// test, and tapdeck-remote as the phone of phoneHome.
class DesktopHostTest : public PrivateDesktopTest {
 protected:
  using PrivateDesktopTest::PrivateDesktopTest;

  // More environment may be given. TAPDECK_TEST_HOST_BINARY names another build's host to
  // drive instead of this build's (scripts/test checks the host built without Avahi so).
  void startHost(std::map<std::string, std::string> environment = {}) {
    const char* other = std::getenv("TAPDECK_TEST_HOST_BINARY");
    host = startDesktopHost(other != nullptr && *other != '\0' ? other : TAPDECK_HOST_BINARY,
                            hostHome, server->display(), root.path(), std::move(environment));
  }

  void TearDown() override {
    if (!host) return;
    EXPECT_EQ(host->stop(), 0) << host->process().output(ChildProcess::Stream::err);
  }

  std::unique_ptr<ChildProcess> remote(const std::vector<std::string>& arguments) {
    return startRemote(TAPDECK_REMOTE_BINARY, host->port(), phoneHome, arguments);
  }

  std::unique_ptr<HostProcess> host;
};

}  // namespace tapdeck::testing
