/*
 * Checks how XdgPaths::fromEnvironment picks the two base directories, by setting the variables
 * for one table row at a time and comparing the result.
 */
#include "platform/files/xdg_paths.hpp"

#include <gtest/gtest.h>

#include "platform/xdg_fixture.hpp"

namespace tapdeck {
namespace {

using testing::ScopedEnvironment;

// Unset, empty and relative values all lead to the same fallback below HOME: "./data" is not
// resolved against the working directory but gives "/home/u/.local/share".
TEST(XdgPathsTest, UsesAbsoluteVariablesAndOtherwiseTheHomeDefaults) {
  const struct {
    std::optional<std::string> config;
    std::optional<std::string> data;
    const char* expectedConfig;
    const char* expectedData;
  } cases[] = {
      {"/x/config", "/x/data", "/x/config", "/x/data"},
      {std::nullopt, std::nullopt, "/home/u/.config", "/home/u/.local/share"},
      {"", "", "/home/u/.config", "/home/u/.local/share"},
      {"relative/config", "./data", "/home/u/.config", "/home/u/.local/share"},
  };
  // Set once for all rows, so the expected fallbacks do not depend on the account running the
  // test.
  ScopedEnvironment home("HOME", "/home/u");
  for (const auto& testCase : cases) {
    // Both guards live for one iteration and restore the variables at its end, so no row sees the
    // values of the one before.
    ScopedEnvironment config("XDG_CONFIG_HOME", testCase.config);
    ScopedEnvironment data("XDG_DATA_HOME", testCase.data);
    const auto paths = XdgPaths::fromEnvironment();
    EXPECT_EQ(paths.configHome, testCase.expectedConfig);
    EXPECT_EQ(paths.dataHome, testCase.expectedData);
  }
}

}  // namespace
}  // namespace tapdeck
