/*
 * Tests reading PRETTY_HOSTNAME from text with shell-like quoting, and a host object that prefers
 * that name to the kernel's host name.
 */
#include "platform/freedesktop/host_info.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include "platform/xdg_fixture.hpp"

namespace tapdeck {
namespace {

TEST(PrettyHostnameTest, ReadsShellStyleValues) {
  // The last assignment wins, unquoted trailing spaces go while an escaped space stays, and an
  // empty value counts as no name.
  const struct {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\nDEPLOYMENT=home\n", "Ada's Laptop"},
      {"PRETTY_HOSTNAME='Say \"hi\"'", "Say \"hi\""},
      {"PRETTY_HOSTNAME=\"back\\\\slash \\\"q\\\"\"", "back\\slash \"q\""},
      {"PRETTY_HOSTNAME=Two\\ Words  \n", "Two Words"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
      {"PRETTY_HOSTNAME=\"Café ☕\"", "Café ☕"},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"# PRETTY_HOSTNAME=Commented\nHOSTNAME=x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(prettyHostname(testCase.text), testCase.expected) << testCase.text;
  }
}

class LinuxHostInfoTest : public testing::XdgTest {};

TEST_F(LinuxHostInfoTest, PrefersThePrettyNameAndFallsBackToTheHostName) {
  char kernelName[HOST_NAME_MAX + 1] = {};
  // The last byte of the buffer stays zero, because gethostname need not terminate a name it had
  // to cut short.
  ASSERT_EQ(::gethostname(kernelName, sizeof kernelName - 1), 0);
  const auto machineInfo = configHome() / "machine-info";

  LinuxHostInfo host(machineInfo, "1.2.3");
  EXPECT_EQ(host.appVersion(), "1.2.3");
  EXPECT_EQ(host.computerName(), std::string(kernelName));  // no file

  // The file appears only after host was built and asked once, so computerName() has to read it
  // afresh and not keep its first answer.
  testing::writeFile(machineInfo, "PRETTY_HOSTNAME=\"Work Station\"\n");
  EXPECT_EQ(host.computerName(), "Work Station");

  testing::writeFile(machineInfo, "ICON_NAME=computer\n");
  EXPECT_EQ(host.computerName(), std::string(kernelName));
}

}  // namespace
}  // namespace tapdeck
