/*
 * Turns a window into the index of a desktop entry by trying three signs in turn: window class,
 * entry ID, then the program behind the window's process. The first two compare strings already in
 * memory. The last reads /proc and searches a map built once from the entries' programs, with
 * symlinks resolved on both sides so that the paths are comparable.
 */
#include "platform/freedesktop/window_matcher.hpp"

#include <glib.h>
#include <strings.h>

#include <filesystem>
#include <system_error>

namespace tapdeck {
namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::optional<std::string> realProgram(const std::string& executable) {
  if (executable.empty()) return std::nullopt;
  std::string path = executable;
  if (executable.front() != '/') {
    char* found = g_find_program_in_path(executable.c_str());
    if (found == nullptr) return std::nullopt;
    path = found;
    g_free(found);
  }
  std::error_code error;
  auto real = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return real.string();
}

}  // namespace

std::optional<std::string> processExecutable(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code error;
  auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  if (error || target.empty()) return std::nullopt;
  // A program replaced on disk while it runs (an upgrade) is still that program.
  static constexpr std::string_view deleted = " (deleted)";
  // Cutting these 10 characters turns "/usr/bin/viewer (deleted)" back into "/usr/bin/viewer", the
  // form the map's keys have.
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

std::optional<std::size_t> WindowMatcher::match(const WindowRecord& window) const {
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const auto& wmClass = entries_[index].startupWMClass;
    if (wmClass.empty()) continue;
    for (const std::string& name : window.appIds) {
      if (name == wmClass) return index;
    }
  }
  // A separate pass, so that a class match on a later entry beats an ID match on an earlier one.
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    for (const std::string& name : window.appIds) {
      if (!name.empty() && equalIgnoringCase(name, entries_[index].id)) return index;
    }
  }
  if (window.pid) return matchExecutable(*window.pid);
  return std::nullopt;
}

void WindowMatcher::resolveExecutables() const {
  // Concurrent callers wait here until the map is filled. Afterwards it is only read, so lookups
  // need no lock.
  std::call_once(executablesResolved_, [this] {
    for (std::size_t index = 0; index < entries_.size(); ++index) {
      if (auto program = realProgram(entries_[index].executable)) {
        executables_.emplace(*program, index);  // the first entry keeps a shared program
      }
    }
  });
}

std::optional<std::size_t> WindowMatcher::matchExecutable(std::int32_t pid) const {
  resolveExecutables();
  auto executable = processExecutable(pid);
  if (!executable) return std::nullopt;
  if (auto found = executables_.find(*executable); found != executables_.end()) {
    return found->second;
  }
  return std::nullopt;
}

}  // namespace tapdeck
