#pragma once

#include <filesystem>

namespace tapdeck {

// The XDG base directories this program uses. Unset, empty or relative variables fall
// back to the defaults under $HOME, as the base-directory rules require.
struct XdgPaths {
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME, default ~/.config
  std::filesystem::path dataHome;    // $XDG_DATA_HOME, default ~/.local/share

  static XdgPaths fromEnvironment();
};

}  // namespace tapdeck
