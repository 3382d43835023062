/*
 * Derives the configuration and data directories from the environment, falling back to paths under
 * the home directory.
 */
#include "platform/files/xdg_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace tapdeck {
namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Tries HOME, then the user's entry in the password database, then "/", so callers always get some
// path to build on.
std::filesystem::path homeDirectory() {
  if (auto home = absoluteFromEnvironment("HOME")) return *home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

}  // namespace

XdgPaths XdgPaths::fromEnvironment() {
  XdgPaths paths;
  paths.configHome =
      absoluteFromEnvironment("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config");
  // With HOME set to "/home/u" and no usable variable this gives "/home/u/.local/share".
  paths.dataHome =
      absoluteFromEnvironment("XDG_DATA_HOME").value_or(homeDirectory() / ".local" / "share");
  return paths;
}

}  // namespace tapdeck
