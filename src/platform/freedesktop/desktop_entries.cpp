/*
 * Reads application entries through GIO and copies what the workspace needs into plain
 * DesktopEntry values. Both loaders go through describe(), which rejects an entry it cannot name
 * or start. The menu loader first leaves out what should not be shown and sorts at the end; the
 * single-file loader does neither. isDesktopFileID() stands apart: it checks only the form of an
 * ID, not that such an entry exists.
 */
#include "platform/freedesktop/desktop_entries.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

#include "platform/freedesktop/glib_pointers.hpp"

namespace tapdeck {
namespace {

// Takes ownership of a GLib-allocated string and frees it once copied; null becomes an empty
// string.
std::string takeString(char* text) {
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// Empty items are dropped, so "Audio;;Player;" gives Audio and Player, and a closing ';' adds
// nothing.
std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::string::size_type start = 0;
  while (start < list.size()) {
    auto end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

std::optional<DesktopEntry> describe(GDesktopAppInfo* info) {
  const char* filename = g_desktop_app_info_get_filename(info);
  // GIO calls an entry without a readable Name (missing, or not UTF-8) "Unnamed"; such an
  // entry is malformed.
  std::string name = takeString(g_desktop_app_info_get_locale_string(info, "Name"));
  if (filename == nullptr || name.empty()) return std::nullopt;
  const char* executable = g_app_info_get_executable(G_APP_INFO(info));
  const bool activatable = g_desktop_app_info_get_boolean(info, "DBusActivatable");
  // D-Bus can start an activatable entry without an Exec line, so a missing program rules out only
  // the others.
  if ((executable == nullptr || *executable == '\0') && !activatable) return std::nullopt;

  DesktopEntry entry;
  entry.path = filename;
  if (const char* id = g_app_info_get_id(G_APP_INFO(info))) {
    entry.id = id;
    // 8 is the length of ".desktop": "foo.desktop" has 11 characters and keeps 3.
    if (entry.id.ends_with(".desktop")) entry.id.resize(entry.id.size() - 8);
  } else {
    // An entry loaded from outside the data directories: its file name stands in.
    std::string base = takeString(g_path_get_basename(filename));
    entry.id = base.ends_with(".desktop") ? base.substr(0, base.size() - 8) : base;
  }
  entry.name = std::move(name);
  entry.icon = takeString(g_desktop_app_info_get_string(info, "Icon"));
  if (const char* wmClass = g_desktop_app_info_get_startup_wm_class(info)) {
    entry.startupWMClass = wmClass;
  }
  entry.executable = executable != nullptr ? executable : "";
  if (const char* categories = g_desktop_app_info_get_categories(info)) {
    entry.categories = splitList(categories);
  }
  return entry;
}

}  // namespace

std::vector<DesktopEntry> loadVisibleDesktopEntries() {
  std::vector<DesktopEntry> entries;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* info = static_cast<GAppInfo*>(item->data);
    if (!G_IS_DESKTOP_APP_INFO(info) || !g_app_info_should_show(info)) continue;
    if (auto entry = describe(G_DESKTOP_APP_INFO(info))) entries.push_back(std::move(*entry));
  }
  // The list holds a reference to each item, so both are released here, after describe() has
  // copied the strings out.
  g_list_free_full(all, g_object_unref);
  std::sort(entries.begin(), entries.end(),
            [](const DesktopEntry& a, const DesktopEntry& b) { return a.id < b.id; });
  return entries;
}

std::optional<DesktopEntry> loadDesktopEntry(const std::string& path) {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(path.c_str()));
  if (!info) return std::nullopt;
  return describe(info.get());
}

bool isDesktopFileID(std::string_view id) {
  if (id.empty() || id.front() == '.' || id.size() > 255) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // Explicit ranges keep the answer independent of the locale, which isalnum() would not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

}  // namespace tapdeck
