#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tapdeck {

// Finds icon files by the freedesktop icon theme rules: the named theme,
// the themes it inherits, then hicolor, each in every base directory; then the icon as a
// loose file in the base directories and the pixmaps directories. Only unscaled (scale 1)
// directories are considered. Each theme's index.theme is read once, on first use; the icon
// files themselves are looked up afresh each time. Thread-safe.
class IconTheme {
 public:
  // The theme GTK is told to use ($XDG_CONFIG_HOME/gtk-3.0/settings.ini, then
  // /etc/gtk-3.0/settings.ini), else hicolor; base directories $XDG_DATA_HOME/icons, ~/.icons
  // and $XDG_DATA_DIRS/*/icons; pixmaps in $XDG_DATA_DIRS/*/pixmaps (/usr/share/pixmaps).
  static std::unique_ptr<IconTheme> fromEnvironment();

  IconTheme(std::string themeName, std::vector<std::filesystem::path> baseDirectories,
            std::vector<std::filesystem::path> pixmapDirectories);
  ~IconTheme();

  // The file for an Icon= value at pixelSize pixels: an absolute path is taken as it is (when
  // it exists); a name is looked up in the themes. Names with '/' are never looked up.
  std::optional<std::filesystem::path> lookup(const std::string& icon, int pixelSize) const;

  const std::string& themeName() const { return themeName_; }

 private:
  struct Theme;

  const Theme* theme(const std::string& name) const;  // with mutex_ held
  std::optional<std::filesystem::path> lookupIn(const Theme& theme, const std::string& icon,
                                                int size) const;
  std::optional<std::filesystem::path> lookupLoose(const std::string& icon) const;

  std::string themeName_;
  std::vector<std::filesystem::path> baseDirectories_;
  std::vector<std::filesystem::path> pixmapDirectories_;
  mutable std::mutex mutex_;
  // Parsed themes by name; nothing for a name without an index.theme. Never dropped, so the
  // pointers handed out stay valid.
  mutable std::map<std::string, std::unique_ptr<Theme>> themes_;
};

// The theme named in a GTK settings.ini file (gtk-icon-theme-name), if any.
std::optional<std::string> iconThemeNameFromSettings(const std::filesystem::path& settingsFile);

}  // namespace tapdeck
