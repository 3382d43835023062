/*
 * Finds the visible desktop entry that fills a role and returns its id. The desktop's default
 * application for the role's content type is preferred; if there is none, or it is not among the
 * visible entries, the role's categories decide.
 */
#include "platform/freedesktop/application_roles.hpp"

#include <gio/gio.h>

#include <algorithm>

#include "platform/freedesktop/glib_pointers.hpp"

namespace tapdeck {
namespace {

// The parts are views into text and must not outlive it. A trailing separator adds no part: "A;B;"
// gives "A" and "B".
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

bool names(const DesktopEntry& entry, std::string_view category) {
  return std::find(entry.categories.begin(), entry.categories.end(), category) !=
         entry.categories.end();
}

}  // namespace

std::optional<std::string> resolveRole(const ApplicationRole& role,
                                       const std::vector<DesktopEntry>& visible) {
  if (!role.contentType.empty()) {
    const std::string type(role.contentType);
    GObjectPtr<GAppInfo> found(g_app_info_get_default_for_type(type.c_str(), FALSE));
    if (found && g_app_info_get_id(found.get()) != nullptr) {
      std::string id = g_app_info_get_id(found.get());
      // Drops the 8 characters of ".desktop", so "x.desktop" is compared with the entries as "x".
      if (id.ends_with(".desktop")) id.resize(id.size() - 8);
      const bool shown = std::any_of(visible.begin(), visible.end(),
                                     [&](const DesktopEntry& entry) { return entry.id == id; });
      if (shown) return id;
    }
  }
  for (std::string_view alternative : split(role.categories, '|')) {
    // Alternatives are tried in order and need all their categories: "A;B|C" looks for an entry
    // with both A and B, and turns to C only when none has them. Among several matches the first
    // in visible wins.
    const auto wanted = split(alternative, ';');
    for (const auto& entry : visible) {
      if (std::all_of(wanted.begin(), wanted.end(),
                      [&](std::string_view category) { return names(entry, category); })) {
        return entry.id;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tapdeck
