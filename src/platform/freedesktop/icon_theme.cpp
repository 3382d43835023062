/*
 * Resolves an icon name to a file. lookup() walks the themes with an explicit stack under the
 * mutex; theme() parses and caches one theme, lookupIn() searches it for the best size, and
 * lookupLoose() is the last resort. The theme cache is the only state that changes after
 * construction, which is why theme() needs the mutex held. fromEnvironment() only gathers names
 * and directories; no index.theme is parsed before the first lookup that needs it.
 */
#include "platform/freedesktop/icon_theme.hpp"

#include <glib.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <system_error>

namespace tapdeck {
namespace fs = std::filesystem;

namespace {

// In order of preference within one directory. Each is four characters long, which lookup() relies
// on when it strips one.
constexpr const char* extensions[] = {".png", ".svg", ".xpm"};
constexpr int maxInheritanceDepth = 8;  // themes that inherit in a circle stop here

// A variable set to an empty string counts as unset, so the caller's default applies.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Empty parts are dropped: "/a::/b" gives two paths, and an empty text gives none.
std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The error_code overload does not throw, so a path that cannot be examined simply counts as no
// file.
bool isRegularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Owns its GKeyFile and frees it on scope exit. A copy would hold the same pointer and free it
// again, so objects are used in place and never copied.
struct KeyFile {
  GKeyFile* file = g_key_file_new();
  ~KeyFile() { g_key_file_free(file); }
  bool load(const fs::path& path) {
    return g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
  }
  std::optional<std::string> string(const char* group, const char* key) const {
    char* value = g_key_file_get_string(file, group, key, nullptr);
    if (value == nullptr) return std::nullopt;
    std::string result(value);
    g_free(value);
    return result;
  }
  // A missing key and a value that is not a number both give the fallback.
  int integer(const char* group, const char* key, int fallback) const {
    GError* error = nullptr;
    const int value = g_key_file_get_integer(file, group, key, &error);
    if (error != nullptr) {
      g_error_free(error);
      return fallback;
    }
    return value;
  }
};

}  // namespace

// One parsed index.theme together with the places its files may lie; it does not change once
// theme() has cached it.
struct IconTheme::Theme {
  enum class Type { fixed, scalable, threshold };
  struct Directory {
    std::string name;
    int size = 0;
    int scale = 1;
    Type type = Type::threshold;
    int minSize = 0;
    int maxSize = 0;
    int threshold = 2;

    // With size 48 and threshold 2, a threshold directory matches 46 to 50. A scalable one matches
    // from minSize to maxSize, both included.
    bool matches(int wanted) const {
      switch (type) {
        case Type::fixed:
          return size == wanted;
        case Type::scalable:
          return minSize <= wanted && wanted <= maxSize;
        case Type::threshold:
          return size - threshold <= wanted && wanted <= size + threshold;
      }
      return false;
    }
    // How many pixels the wanted size lies outside the range the directory covers, 0 where
    // matches() holds. For size 48 and threshold 2, wanted 64 gives 64 - 48 - 2 = 14 and wanted 40
    // gives 48 - 2 - 40 = 6.
    int distance(int wanted) const {
      switch (type) {
        case Type::fixed:
          return std::abs(size - wanted);
        case Type::scalable:
          if (wanted < minSize) return minSize - wanted;
          if (wanted > maxSize) return wanted - maxSize;
          return 0;
        case Type::threshold:
          if (wanted < size - threshold) return size - threshold - wanted;
          if (wanted > size + threshold) return wanted - size - threshold;
          return 0;
      }
      return INT_MAX;
    }
  };

  std::string name;
  std::vector<fs::path> roots;  // base/name for each base directory that has the theme
  std::vector<std::string> parents;
  std::vector<Directory> directories;  // scale 1 only
};

std::unique_ptr<IconTheme> IconTheme::fromEnvironment() {
  const fs::path home = environment("HOME").value_or("/");
  const fs::path configHome = environment("XDG_CONFIG_HOME").value_or(home / ".config");
  const fs::path dataHome = environment("XDG_DATA_HOME").value_or(home / ".local/share");
  const std::string dataDirs = environment("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");

  std::string themeName = "hicolor";
  // The user's file is asked before the system's, and the first that names a usable theme wins.
  for (const fs::path& settings :
       {configHome / "gtk-3.0/settings.ini", fs::path("/etc/gtk-3.0/settings.ini")}) {
    if (auto name = iconThemeNameFromSettings(settings)) {
      themeName = *name;
      break;
    }
  }
  // The order is the precedence: within one theme directory, an icon in the user's directories is
  // found before one in the system's.
  std::vector<fs::path> bases{dataHome / "icons", home / ".icons"};
  std::vector<fs::path> pixmaps;
  for (const auto& directory : splitOn(dataDirs, ':')) {
    bases.push_back(fs::path(directory) / "icons");
    pixmaps.push_back(fs::path(directory) / "pixmaps");  // /usr/share/pixmaps, as a rule
  }
  return std::make_unique<IconTheme>(themeName, std::move(bases), std::move(pixmaps));
}

std::optional<std::string> iconThemeNameFromSettings(const fs::path& settingsFile) {
  KeyFile file;
  if (!file.load(settingsFile)) return std::nullopt;
  auto name = file.string("Settings", "gtk-icon-theme-name");
  // The name is later joined to the base directories, and a '/' could lead out of them, so such a
  // name counts as none.
  if (!name || name->empty() || name->find('/') != std::string::npos) return std::nullopt;
  return name;
}

IconTheme::IconTheme(std::string themeName, std::vector<fs::path> baseDirectories,
                     std::vector<fs::path> pixmapDirectories)
    : themeName_(std::move(themeName)),
      baseDirectories_(std::move(baseDirectories)),
      pixmapDirectories_(std::move(pixmapDirectories)) {}

// Defined here because unique_ptr needs the complete Theme to delete it.
IconTheme::~IconTheme() = default;

// Returns the cached theme or parses it on first use. Failure is cached too, as a null pointer, so
// an absent theme costs one scan of the base directories, and one installed later goes unseen by
// this object.
const IconTheme::Theme* IconTheme::theme(const std::string& name) const {
  if (auto found = themes_.find(name); found != themes_.end()) return found->second.get();
  std::unique_ptr<Theme> theme;
  const bool plainName = name.find('/') == std::string::npos && name != "." && name != "..";
  for (const auto& base : plainName ? baseDirectories_ : std::vector<fs::path>{}) {
    const fs::path root = base / name;
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    // The first index.theme describes the theme; every base directory may add files to it.
    KeyFile index;
    if (!theme && isRegularFile(root / "index.theme") && index.load(root / "index.theme")) {
      theme = std::make_unique<Theme>();
      theme->name = name;
      theme->parents = splitOn(index.string("Icon Theme", "Inherits").value_or(""), ',');
      for (const auto& directoryName :
           splitOn(index.string("Icon Theme", "Directories").value_or(""), ',')) {
        const char* group = directoryName.c_str();
        Theme::Directory directory;
        directory.name = directoryName;
        directory.size = index.integer(group, "Size", 0);
        directory.scale = index.integer(group, "Scale", 1);
        const auto type = index.string(group, "Type").value_or("Threshold");
        directory.type = type == "Fixed"      ? Theme::Type::fixed
                         : type == "Scalable" ? Theme::Type::scalable
                                              : Theme::Type::threshold;
        // Missing bounds fall back to Size, which must therefore be read first; a scalable
        // directory without them fits that one size.
        directory.minSize = index.integer(group, "MinSize", directory.size);
        directory.maxSize = index.integer(group, "MaxSize", directory.size);
        directory.threshold = index.integer(group, "Threshold", 2);
        if (directory.size <= 0 || directory.scale != 1) continue;
        // These names come from the theme's own file, so one that could lead out of the theme's
        // directory is skipped. front() needs a non-empty name, which splitOn() guarantees.
        if (directoryName.find("..") != std::string::npos || directoryName.front() == '/') continue;
        theme->directories.push_back(std::move(directory));
      }
      // Directories of base directories listed before this one count too.
      for (const auto& earlier : baseDirectories_) {
        if (earlier == base) break;
        if (fs::is_directory(earlier / name, error)) theme->roots.push_back(earlier / name);
      }
    }
    // Keeps roots in base order. If bases A, B and C all have the directory but only B has an
    // index, A is added by the loop above, B here, and C here on its own turn.
    if (theme) theme->roots.push_back(root);
  }
  const Theme* result = theme.get();
  themes_.emplace(name, std::move(theme));
  return result;
}

// Makes two passes: the directories that fit the size, in index order, then the nearest one that
// holds the icon. Among equally near directories the earlier stays.
std::optional<fs::path> IconTheme::lookupIn(const Theme& theme, const std::string& icon,
                                            int size) const {
  for (const auto& directory : theme.directories) {
    if (!directory.matches(size)) continue;
    for (const auto& root : theme.roots) {
      for (const char* extension : extensions) {
        fs::path file = root / directory.name / (icon + extension);
        if (isRegularFile(file)) return file;
      }
    }
  }
  std::optional<fs::path> closest;
  int closestDistance = INT_MAX;
  for (const auto& directory : theme.directories) {
    const int distance = directory.distance(size);
    if (distance >= closestDistance) continue;
    for (const auto& root : theme.roots) {
      for (const char* extension : extensions) {
        fs::path file = root / directory.name / (icon + extension);
        // The distance is tested again because a hit lowers closestDistance; later roots and
        // extensions of the same directory then cannot replace it.
        if (distance < closestDistance && isRegularFile(file)) {
          closest = std::move(file);
          closestDistance = distance;
        }
      }
    }
  }
  return closest;
}

// Loose files carry no size, so the first one found is taken, with the base directories before the
// pixmaps.
std::optional<fs::path> IconTheme::lookupLoose(const std::string& icon) const {
  std::vector<fs::path> directories = baseDirectories_;
  directories.insert(directories.end(), pixmapDirectories_.begin(), pixmapDirectories_.end());
  for (const auto& directory : directories) {
    for (const char* extension : extensions) {
      fs::path file = directory / (icon + extension);
      if (isRegularFile(file)) return file;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> IconTheme::lookup(const std::string& icon, int pixelSize) const {
  if (icon.empty()) return std::nullopt;
  if (icon.front() == '/') {
    if (isRegularFile(icon)) return fs::path(icon);
    return std::nullopt;
  }
  if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;
  // Some entries name a file in the theme ("foo.png"): the extension is dropped, as
  // desktops do.
  std::string name = icon;
  for (const char* extension : extensions) {
    // The length test keeps a name that is nothing but an extension, which would otherwise become
    // empty.
    if (name.size() > 4 && name.ends_with(extension)) name.resize(name.size() - 4);
  }

  std::lock_guard lock(mutex_);
  // The theme, then what it inherits, depth first and each theme once; hicolor last.
  std::set<std::string> visited;
  std::vector<std::pair<std::string, int>> pending{{themeName_, 0}};
  while (!pending.empty()) {
    // The pair is copied, since a reference into pending would dangle after pop_back().
    auto [themeName, depth] = pending.back();
    pending.pop_back();
    // insert() fails for a name already seen, which ends circles such as a, b, a and keeps a
    // parent shared by two themes from being searched twice.
    if (!visited.insert(themeName).second || depth > maxInheritanceDepth) continue;
    // Searched here, hicolor could win over parents still waiting in pending.
    if (themeName == "hicolor" && themeName_ != "hicolor") continue;  // comes last
    const Theme* found = theme(themeName);
    if (found == nullptr) continue;
    if (auto file = lookupIn(*found, name, pixelSize)) return file;
    // Pushed in reverse because pending is a stack: for "Inherits=a,b", b goes in first and a
    // comes out first, so a and its own parents are searched before b.
    for (auto parent = found->parents.rbegin(); parent != found->parents.rend(); ++parent) {
      pending.emplace_back(*parent, depth + 1);
    }
  }
  // When hicolor is itself the named theme, the loop has already searched it.
  if (themeName_ != "hicolor") {
    if (const Theme* hicolor = theme("hicolor")) {
      if (auto file = lookupIn(*hicolor, name, pixelSize)) return file;
    }
  }
  return lookupLoose(name);
}

}  // namespace tapdeck
