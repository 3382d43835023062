#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "platform/workspace.hpp"
#include "protocol/server_message.hpp"

namespace tapdeck {

// The applications offered to the phone, their icons, and launching. Main thread only.
class AppCatalogue {
 public:
  static constexpr int iconPixelSize = 96;
  // Offered first, in this order, whenever installed.
  static constexpr std::array<std::string_view, 16> favouriteBundleIDs = {
      "com.apple.finder",     "com.apple.Safari",    "com.apple.mail",
      "com.apple.MobileSMS",  "com.apple.FaceTime",  "com.apple.Music",
      "com.apple.TV",         "com.apple.Photos",    "com.apple.iCal",
      "com.apple.Notes",      "com.apple.reminders", "com.apple.Maps",
      "com.apple.calculator", "com.apple.AppStore",  "com.apple.systempreferences",
      "com.apple.Terminal",
  };
  // Searched in this order by openSystemApp().
  static constexpr std::array<std::string_view, 2> systemApplicationFolders = {
      "/System/Applications", "/Applications"};

  explicit AppCatalogue(Workspace& workspace) : workspace_(workspace) {}

  // Installed favourites in their fixed order, then the other regular running applications
  // by name; no identifier twice and never this program itself.
  std::vector<MacApp> appCatalogue();
  // The icon of the application at location as a PNG, rendered once and then cached.
  std::optional<Bytes> appIcon(const std::string& location);
  // Opens (and brings forward) the installed application; an unknown identifier does nothing.
  void launchApp(const std::string& bundleID);
  // Opens the application of that name from the system's application folders, if present.
  void openSystemApp(const std::string& name);

 private:
  std::string nameOfBundle(const std::string& location) const;

  Workspace& workspace_;
  // Never refreshed: an application's icon does not change while it stays where it is.
  std::map<std::string, Bytes> iconCache_;
};

}  // namespace tapdeck
