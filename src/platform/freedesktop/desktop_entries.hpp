#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tapdeck {

// What the workspace needs of one desktop entry (a .desktop file of type Application).
struct DesktopEntry {
  std::string id;    // the desktop file ID without ".desktop"
  std::string path;  // the file itself
  std::string name;  // Name, localised
  std::string icon;  // Icon: a theme name or an absolute path; may be empty
  std::string startupWMClass;
  std::string executable;  // Exec's program (TryExec's when Exec names none), as written
  std::vector<std::string> categories;
};

// The entries a menu shows, from $XDG_DATA_HOME and $XDG_DATA_DIRS through GIO (which
// honours Hidden, NoDisplay, OnlyShowIn/NotShowIn against $XDG_CURRENT_DESKTOP, TryExec, and
// a user's entry hiding a system one of the same ID), sorted by ID. Entries without a Name or
// without a program to run are left out. Thread-safe.
std::vector<DesktopEntry> loadVisibleDesktopEntries();

// The same fields from one file, visible or not; nothing when GIO does not load it.
std::optional<DesktopEntry> loadDesktopEntry(const std::string& path);

// True for a desktop file ID (without ".desktop") as freedesktop menus form them:
// path components joined by '-' and made of letters, digits, '_', '-', '.' (never a path,
// never empty, never starting with '.').
bool isDesktopFileID(std::string_view id);

}  // namespace tapdeck
