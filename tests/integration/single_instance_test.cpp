// One host per configuration directory: what a second `tapdeck` does while another runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck::testing {
namespace {

using Stream = ChildProcess::Stream;
using Environment = std::map<std::string, std::string>;
using namespace std::chrono_literals;

constexpr auto patience = 30s;

enum class Running { none, headless, windowed, crashed, otherConfiguration };

std::unique_ptr<ChildProcess> startTapdeck(bool headless, const Environment& environment) {
  std::vector<std::string> arguments{"--platform", "fake"};
  if (headless) arguments.push_back("--headless");
  // Windows on Qt's offscreen platform: no display needed, nothing shown on one.
  Environment withWindows = environment;
  withWindows["QT_QPA_PLATFORM"] = "offscreen";
  return std::make_unique<ChildProcess>(TAPDECK_HOST_BINARY, arguments, withWindows);
}

// The model's line, not the server's earlier one: by then the host stops cleanly on SIGTERM.
bool started(ChildProcess& host) {
  return host.waitForOutput(Stream::err, "[app] advertising on port", patience).has_value();
}

TEST(SingleInstanceTest, SecondStartForTheSameConfiguration) {
  struct Case {
    const char* name;
    Running running;
    bool headless;            // the new start's --headless
    std::optional<int> exit;  // nothing: it starts and runs
    const char* says;         // in the new start's log
    const char* runningSays;  // in the running host's log afterwards
  };
  const char* already = "a host already runs for this configuration";
  [[maybe_unused]] const char* asked = "asked to show the welcome window";  // windows only
  const Case cases[] = {
    {"nothing runs", Running::none, true, std::nullopt, "started", ""},
    {"headless, then headless", Running::headless, true, 1, already, ""},
    {"headless, then windowed", Running::headless, false, 1, already, ""},
    {"windowed, then headless", Running::windowed, true, 1, already, ""},
#if TAPDECK_HAVE_WINDOWS
    {"windowed, then windowed", Running::windowed, false, 0, "asked it to show", asked},
#else
    // A build without windows runs headless whatever it is asked.
    {"windowed, then windowed", Running::windowed, false, 1, already, ""},
#endif
    // Its lock went with it; the socket it left must not stop the next one.
    {"the running one crashed", Running::crashed, true, std::nullopt, "started", ""},
    // Side by side: another configuration directory, the same runtime directory.
    {"another configuration", Running::otherConfiguration, true, std::nullopt, "started", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    const XdgHome home{directory.path()};
    const Environment environment = home.environment();

    std::unique_ptr<ChildProcess> first;
    if (c.running != Running::none) {
      Environment firstEnvironment = environment;
      if (c.running == Running::otherConfiguration) {
        firstEnvironment["XDG_CONFIG_HOME"] = (directory.path() / "other-config").string();
      }
      first = startTapdeck(c.running != Running::windowed, firstEnvironment);
      ASSERT_TRUE(started(*first)) << first->output(Stream::err);
    }
    if (c.running == Running::crashed) {
      first->signal(SIGKILL);
      ASSERT_TRUE(first->wait(patience));
      bool socketLeft = false;
      for (const auto& entry : std::filesystem::directory_iterator(home.runtimeDir())) {
        socketLeft = socketLeft || entry.path().extension() == ".socket";
      }
      ASSERT_TRUE(socketLeft);
    }

    auto second = startTapdeck(c.headless, environment);
    if (c.exit) {
      EXPECT_EQ(second->wait(patience), c.exit) << second->output(Stream::err);
      const std::string log = second->output(Stream::err);
      EXPECT_NE(log.find(c.says), std::string::npos) << log;
      EXPECT_NE(log.find("pid " + std::to_string(first->pid())), std::string::npos) << log;
      EXPECT_EQ(log.find("advertising on port"), std::string::npos) << log;
    } else {
      ASSERT_TRUE(started(*second)) << second->output(Stream::err);
      second->signal(SIGTERM);
      EXPECT_EQ(second->wait(patience), 0);
    }
    if (first && c.running != Running::crashed) {
      if (*c.runningSays != '\0') {
        EXPECT_TRUE(first->waitForOutput(Stream::err, c.runningSays, patience))
            << first->output(Stream::err);
      }
      first->signal(SIGTERM);
      EXPECT_EQ(first->wait(patience), 0);  // still running until told to stop
    }
  }
}

}  // namespace
}  // namespace tapdeck::testing
