#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/freedesktop/desktop_entries.hpp"

namespace tapdeck {

// A kind of application the phone offers first, in place of a fixed list of identifiers.
struct ApplicationRole {
  std::string_view name;
  // The MIME type (or x-scheme-handler/ type) whose default application plays the role;
  // empty where none fits.
  std::string_view contentType;
  // Otherwise: alternatives separated by '|', tried in order; each is a ';'-separated list of
  // Categories that an entry must all name.
  std::string_view categories;
};

// In the order the phone shows them.
inline constexpr std::array<ApplicationRole, 16> applicationRoles = {{
    {"files", "inode/directory", "FileManager"},
    {"web browser", "x-scheme-handler/https", "WebBrowser"},
    {"mail", "x-scheme-handler/mailto", "Email"},
    {"messages", "", "InstantMessaging"},
    {"video calls", "", "VideoConference"},
    {"music", "audio/mpeg", "Audio;Player|Music"},
    {"video", "video/mp4", "Video;Player"},
    {"photos", "image/jpeg", "Photography|Graphics;Viewer"},
    {"calendar", "text/calendar", "Calendar"},
    {"notes", "", "X-Notes|TextEditor"},
    {"reminders", "", "ProjectManagement"},
    {"maps", "x-scheme-handler/geo", "Maps"},
    {"calculator", "", "Calculator"},
    {"software centre", "", "PackageManager"},
    {"settings", "", "Settings;DesktopSettings|Settings;X-GNOME-Settings-Panel|Settings"},
    {"terminal", "", "TerminalEmulator"},
}};

// The ID of the entry that plays role among the visible entries (sorted by ID): the user's
// default application for its content type (mimeapps.list, through GIO) when that is one of
// them, else the first entry whose Categories name one of the role's alternatives.
std::optional<std::string> resolveRole(const ApplicationRole& role,
                                       const std::vector<DesktopEntry>& visible);

}  // namespace tapdeck
