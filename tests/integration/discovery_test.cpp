// tapdeck-remote finds hosts through DNS-SD: `discover`, and a host's service name as --host.
// Runs against a real avahi-daemon that serves the loopback interface only, on a private
// system bus (scripts/avahi-lo), with the real host publishing through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/client_store.hpp"
#include "integration/host_test.hpp"
#include "support/child_process.hpp"
#include "support/host_process.hpp"

namespace tapdeck::testing {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;
using SteadyClock = std::chrono::steady_clock;

class DiscoveryTest : public HostTest {
 protected:
  DiscoveryTest() : HostTest("tapdeck-discovery") {}

  // Runs tapdeck-remote with these arguments alone, on the system bus at busAddress.
  RemoteRun remoteOnBus(const std::vector<std::string>& arguments, const std::string& busAddress) {
    return finish(
        startRemoteWith(arguments, phoneHome_, {{"DBUS_SYSTEM_BUS_ADDRESS", busAddress}}));
  }
};

// Without a daemon to ask, both uses of discovery say so (or that the build has none).
TEST_F(DiscoveryTest, SaysWhenNoDaemonAnswers) {
  const std::string noBus = "unix:path=" + (root_.path() / "no-bus").string();
  const std::string expected =
      TAPDECK_HAVE_AVAHI ? "no DNS-SD daemon answers" : "built without Avahi";
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"discover"}, {"--host", "Living room", "ping"}}) {
    const RemoteRun ran = remoteOnBus(arguments, noBus);
    EXPECT_EQ(ran.exit, 1) << ran.err;
    EXPECT_NE(ran.err.find(expected), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.out.empty()) << ran.out;
  }
}

class DiscoveryWithDaemonTest : public DiscoveryTest {
 protected:
  void SetUp() override {
    if (!TAPDECK_HAVE_AVAHI || !TAPDECK_HAVE_LINUX_BACKEND) {
      GTEST_SKIP() << "this build has no Avahi or no linux backend";
    }
    if (::geteuid() != 0 || std::system("command -v avahi-daemon >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "the private avahi-daemon needs root and avahi-daemon";
    }
    daemons_ = root_.path() / "avahi";
    // With this process as owner: should it be killed, the daemons go too.
    const std::string start = "timeout 60 " + std::string(TAPDECK_AVAHI_LO) + " start " +
                              daemons_.string() + " " + std::to_string(::getpid()) +
                              " >/dev/null 2>&1";
    ASSERT_EQ(std::system(start.c_str()), 0) << "scripts/avahi-lo did not start the daemons";
    bus_ = "unix:path=" + (daemons_ / "bus").string();
  }

  void TearDown() override {
    DiscoveryTest::TearDown();
    if (daemons_.empty()) return;
    const std::string stop =
        "timeout 60 " + std::string(TAPDECK_AVAHI_LO) + " stop " + daemons_.string();
    EXPECT_EQ(std::system(stop.c_str()), 0);
  }

  // Runs discover until a line for name appears (the daemons on lo may take a moment).
  std::vector<std::string> discoverUntilListed(const std::string& name) {
    const auto deadline = SteadyClock::now() + patience;
    for (;;) {
      const RemoteRun ran = remoteOnBus({"discover", "--seconds", "3"}, bus_);
      EXPECT_EQ(ran.exit, 0) << ran.err;
      for (const auto& line : linesOf(ran.out)) {
        if (line.rfind(name + "\t", 0) == 0) return linesOf(ran.out);
      }
      if (SteadyClock::now() >= deadline) {
        ADD_FAILURE() << name << " never listed; last:\n" << ran.out << ran.err;
        return {};
      }
      std::this_thread::sleep_for(200ms);
    }
  }

  std::filesystem::path daemons_;
  std::string bus_;
};

TEST_F(DiscoveryWithDaemonTest, ListsTheHostAndReachesItByName) {
  HostProcess& host = startHost({}, "linux", {{"DBUS_SYSTEM_BUS_ADDRESS", bus_}, {"DISPLAY", ""}});
  // The name it publishes: its own, or an alternative when another test's host has it.
  ASSERT_TRUE(host.process().waitForOutput(Stream::err, "published \"", patience))
      << host.process().output(Stream::err);
  std::smatch match;
  const std::string log = host.process().output(Stream::err);
  ASSERT_TRUE(std::regex_search(log, match, std::regex("published \"([^\"]+)\"")));
  const std::string name = match[1];

  // Pair over the address, as a first session would.
  ASSERT_EQ(pairThroughTerminal(host, TAPDECK_REMOTE_BINARY, phoneHome_), "");
  ClientStore store = phoneStore(phoneHome_);
  ASSERT_EQ(store.pairings().size(), 1u);
  const std::string id = store.pairings()[0].macID;

  // A name that is no host name, published for the same host; and a hostile neighbour:
  // control characters in its name and TXT record reach no terminal.
  const std::string pid = std::to_string(::getpid());
  const std::string livingRoom = "Living room " + pid;
  ChildProcess alias("/usr/bin/avahi-publish",
                     {"-s", livingRoom, "_quorvanevorel._tcp", std::to_string(port_), "id=" + id},
                     {{"DBUS_SYSTEM_BUS_ADDRESS", bus_}});
  ChildProcess neighbour("/usr/bin/avahi-publish",
                         {"-s", "Evil\x1b[2J " + pid, "_quorvanevorel._tcp", "4000", "id=a\nb\x07"},
                         {{"DBUS_SYSTEM_BUS_ADDRESS", bus_}});

  discoverUntilListed("Evil\\x1B[2J " + pid);
  discoverUntilListed(livingRoom);
  const auto lines = discoverUntilListed(name);
  // name, a loopback address (the daemon may resolve its host name to either), port, id.
  const auto listed = [&](const std::string& name, const std::string& rest) {
    for (const char* address : {"127.0.0.1", "::1"}) {
      const std::string line = name + "\t" + address + "\t" + rest;
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
    }
    return false;
  };
  EXPECT_TRUE(listed(name, std::to_string(port_) + "\t" + id)) << ::testing::PrintToString(lines);
  EXPECT_TRUE(listed(livingRoom, std::to_string(port_) + "\t" + id))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(listed("Evil\\x1B[2J " + pid, "4000\ta\\nb\\x07")) << ::testing::PrintToString(lines);

  // By name alone: the port comes from the service, the pairing from its identifier. The
  // host's own name may also be this machine's host name, which resolves but has no port.
  for (const std::string& byName : {livingRoom, name}) {
    const RemoteRun pinged = remoteOnBus({"--host", byName, "ping"}, bus_);
    EXPECT_EQ(pinged.exit, 0) << byName << ": " << pinged.err;
    EXPECT_NE(pinged.out.find("pong from"), std::string::npos) << pinged.out;
  }
  // An explicit --port still wins: here one where nothing listens.
  const RemoteRun wrongPort = remoteOnBus(
      {"--host", livingRoom, "--port", std::to_string(freeLoopbackPort()), "ping"}, bus_);
  EXPECT_EQ(wrongPort.exit, 1);
  EXPECT_NE(wrongPort.err.find("cannot connect to 127.0.0.1:"), std::string::npos) << wrongPort.err;
  const RemoteRun unknown = remoteOnBus({"--host", "Nobody " + pid, "ping"}, bus_);
  EXPECT_EQ(unknown.exit, 1);
  EXPECT_NE(unknown.err.find("no host of that name answered"), std::string::npos) << unknown.err;

  alias.signal(SIGTERM);
  neighbour.signal(SIGTERM);
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace tapdeck::testing
