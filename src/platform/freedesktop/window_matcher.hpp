#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/freedesktop/desktop_entries.hpp"
#include "platform/window_list.hpp"

namespace tapdeck {

// Finds the desktop entry a window belongs to: the entry whose StartupWMClass is one of the
// window's appIds (on X11 its WM_CLASS, either string), else the entry whose ID is one of them
// (ignoring case), else the entry whose program is the executable of the window's process
// (read from /proc). Earlier entries win; for one entry, earlier appIds. Thread-safe.
class WindowMatcher {
 public:
  // entries must outlive the matcher.
  explicit WindowMatcher(const std::vector<DesktopEntry>& entries) : entries_(entries) {}

  // The index of the entry in entries; nothing for a window of no known application.
  std::optional<std::size_t> match(const WindowRecord& window) const;
  // Finds the entries' programs in $PATH now rather than at the first window that needs it.
  void resolveExecutables() const;

 private:
  std::optional<std::size_t> matchExecutable(std::int32_t pid) const;

  const std::vector<DesktopEntry>& entries_;
  // Resolved executables (real paths) to entries: found in $PATH once, on first need.
  mutable std::once_flag executablesResolved_;
  mutable std::map<std::string, std::size_t> executables_;
};

// The real path of the program a process runs; nothing when it cannot be read.
std::optional<std::string> processExecutable(std::int32_t pid);

}  // namespace tapdeck
