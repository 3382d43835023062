#include "services/app_catalogue.hpp"

#include <algorithm>
#include <set>

namespace tapdeck {

namespace {

std::string withoutAppSuffixes(std::string name) {
  static constexpr std::string_view suffix = ".app";
  for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at)) {
    name.erase(at, suffix.size());
  }
  return name;
}

}  // namespace

std::string AppCatalogue::nameOfBundle(const std::string& location) const {
  return withoutAppSuffixes(workspace_.displayName(location));
}

std::vector<MacApp> AppCatalogue::appCatalogue() {
  std::vector<RunningApplication> running;
  for (auto& application : workspace_.runningApplications()) {
    if (application.activationPolicy == ActivationPolicy::regular) running.push_back(application);
  }
  std::set<std::string> runningIDs;
  for (const auto& application : running) {
    if (application.bundleIdentifier) runningIDs.insert(*application.bundleIdentifier);
  }
  const auto ownID = workspace_.mainBundleIdentifier();

  std::set<std::string> seen;
  std::vector<MacApp> result;
  for (std::string_view favourite : favouriteBundleIDs) {
    const std::string id(favourite);
    if (seen.contains(id) || id == ownID) continue;
    const auto location = workspace_.applicationLocation(id);
    if (!location) continue;  // not installed
    seen.insert(id);
    result.push_back({id, nameOfBundle(*location), appIcon(*location), runningIDs.contains(id)});
  }

  // Byte order of UTF-8 is the order of Unicode scalar values: case-sensitive, not by locale.
  std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) {
    return a.localizedName.value_or("") < b.localizedName.value_or("");
  });
  for (const auto& application : running) {
    if (!application.bundleIdentifier) continue;
    const std::string& id = *application.bundleIdentifier;
    if (seen.contains(id) || id == ownID || !application.bundleLocation) continue;
    seen.insert(id);
    std::string name = application.localizedName ? *application.localizedName
                                                 : nameOfBundle(*application.bundleLocation);
    result.push_back({id, std::move(name), appIcon(*application.bundleLocation), true});
  }
  return result;
}

std::optional<Bytes> AppCatalogue::appIcon(const std::string& location) {
  if (auto cached = iconCache_.find(location); cached != iconCache_.end()) return cached->second;
  auto png = workspace_.iconPNG(location, iconPixelSize);
  if (!png || png->empty()) return std::nullopt;  // tried again next time
  iconCache_.emplace(location, *png);
  return png;
}

void AppCatalogue::launchApp(const std::string& bundleID) {
  if (auto location = workspace_.applicationLocation(bundleID)) {
    workspace_.openApplication(*location, /*activates=*/true);
  }
}

void AppCatalogue::openSystemApp(const std::string& name) {
  for (std::string_view folder : systemApplicationFolders) {
    const std::string path = std::string(folder) + "/" + name + ".app";
    if (workspace_.fileExists(path)) {
      workspace_.openApplication(path, /*activates=*/true);  // the default configuration activates
      return;
    }
  }
}

}  // namespace tapdeck
