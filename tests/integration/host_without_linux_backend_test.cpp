// The host of a build configured without the linux backend (TAPDECK_LINUX_BACKEND=OFF): asked
// for the desktop it refuses with a clear message, and by default it runs on the fake
// platform and says why. Builds with the backend skip these; tests/x11 covers them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "support/child_process.hpp"
#include "support/host_process.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck::testing {
namespace {

using Stream = ChildProcess::Stream;
using namespace std::chrono_literals;

constexpr const char* noBackend = "this build has no linux backend";

class HostWithoutLinuxBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TAPDECK_HAVE_LINUX_BACKEND) GTEST_SKIP() << "this build has the linux backend";
  }

  TemporaryDirectory directory_;
  XdgHome home_{directory_.path()};
};

TEST_F(HostWithoutLinuxBackendTest, PlatformLinuxIsAUsageError) {
  ChildProcess host(TAPDECK_HOST_BINARY, {"--headless", "--platform", "linux"},
                    home_.environment());
  EXPECT_EQ(host.wait(30s), 2);
  EXPECT_NE(host.output(Stream::err).find(noBackend), std::string::npos)
      << host.output(Stream::err);
}

TEST_F(HostWithoutLinuxBackendTest, DefaultIsTheFakePlatformWithAWarning) {
  auto environment = home_.environment();
  environment["DISPLAY"] = ":0";  // would be tried if the backend were there
  ChildProcess host(TAPDECK_HOST_BINARY,
                    {"--headless", "--port", std::to_string(freeLoopbackPort())}, environment);
  ASSERT_TRUE(host.waitForOutput(Stream::err, "started on the fake platform", 30s))
      << host.output(Stream::err);
  EXPECT_NE(host.output(Stream::err).find(noBackend), std::string::npos);
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(10s), 0);
}

}  // namespace
}  // namespace tapdeck::testing
