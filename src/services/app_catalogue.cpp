/*
 * Builds the list of applications for the phone in two stages: names and locations first, then
 * icons. Icons come from a cache keyed by location, and missing ones are rendered on the
 * workspace's icon queue if it has one, else on the spot. In the queued case a list travels from
 * the main queue to the icon queue and back, and finishList stores the new icons before filling in
 * the entries. The cache and the bookkeeping are touched on the main thread only, so they need no
 * lock.
 */
#include "services/app_catalogue.hpp"

#include <algorithm>
#include <utility>

namespace tapdeck {

namespace {

// Removes the suffix wherever it stands, not just at the end. The search resumes at the point of
// removal, so "Notes.app.app" becomes "Notes.app" and then "Notes".
std::string withoutAppSuffixes(std::string name) {
  static constexpr std::string_view suffix = ".app";
  for (auto at = name.find(suffix); at != std::string::npos; at = name.find(suffix, at)) {
    name.erase(at, suffix.size());
  }
  return name;
}

}  // namespace

// self_ is the sole strong owner of its pointer and dies with the catalogue, so a weak reference
// to it that still locks on the main thread proves the catalogue exists.
AppCatalogue::AppCatalogue(Workspace& workspace)
    : workspace_(workspace), self_(std::make_shared<AppCatalogue*>(this)) {}

std::string AppCatalogue::nameOfBundle(const std::string& location) const {
  return withoutAppSuffixes(workspace_.displayName(location));
}

std::vector<AppCatalogue::Entry> AppCatalogue::entriesWithoutIcons() const {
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
  std::vector<Entry> result;
  for (const std::string& id : workspace_.favouriteBundleIdentifiers()) {
    if (seen.contains(id) || id == ownID) continue;
    const auto location = workspace_.applicationLocation(id);
    if (!location) continue;  // not installed
    // Marked only once a location is found: a favourite that could not be located can still be
    // listed below if it is running and reports its own location.
    seen.insert(id);
    result.push_back(
        {{id, nameOfBundle(*location), std::nullopt, runningIDs.contains(id)}, *location});
  }

  // Byte order of UTF-8 is the order of Unicode scalar values: case-sensitive, not by locale.
  std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) {
    // A missing name counts as empty and sorts first. "Zed" comes before "apple", since capitals
    // have lower values.
    return a.localizedName.value_or("") < b.localizedName.value_or("");
  });
  for (const auto& application : running) {
    if (!application.bundleIdentifier) continue;
    const std::string& id = *application.bundleIdentifier;
    // Skips favourites already listed and further instances of one identifier; the first in name
    // order stands for them all.
    if (seen.contains(id) || id == ownID || !application.bundleLocation) continue;
    seen.insert(id);
    std::string name = application.localizedName ? *application.localizedName
                                                 : nameOfBundle(*application.bundleLocation);
    result.push_back({{id, std::move(name), std::nullopt, true}, *application.bundleLocation});
  }
  return result;
}

std::vector<MacApp> AppCatalogue::appCatalogue() {
  std::vector<MacApp> result;
  for (auto& entry : entriesWithoutIcons()) {
    entry.app.iconPNG = appIcon(entry.location);
    result.push_back(std::move(entry.app));
  }
  return result;
}

void AppCatalogue::appCatalogue(SerialQueue& mainQueue, Ready ready) {
  auto entries = entriesWithoutIcons();
  SerialQueue* iconQueue = workspace_.iconQueue();
  const bool allCached = std::all_of(entries.begin(), entries.end(), [&](const Entry& entry) {
    return iconCache_.contains(entry.location);
  });
  // A list that needs nothing rendered still waits behind earlier ones, so that lists
  // reach the phone in the order asked for.
  if (iconQueue == nullptr || (allCached && listsWaiting_ == 0)) {
    // Nothing was rendered for this list, so finishList takes the icons from the cache, or renders
    // them itself when there is no icon queue.
    finishList({}, std::move(entries), ready);
    return;
  }
  std::vector<std::string> toRender;
  for (const auto& entry : entries) {
    // If one list waits for icon A and the next needs A and B, the second renders only B. It still
    // goes through the queue when toRender ends up empty, which keeps it behind the list that
    // brings A.
    if (iconCache_.contains(entry.location) || rendering_.contains(entry.location)) continue;
    rendering_.insert(entry.location);
    toRender.push_back(entry.location);
  }
  ++listsWaiting_;
  // The workspace, and with it its icon queue, outlives the catalogue; the catalogue itself
  // may be gone when the icons come back.
  iconQueue->post([&workspace = workspace_, &mainQueue, toRender = std::move(toRender),
                   entries = std::move(entries), ready = std::move(ready),
                   weakSelf = std::weak_ptr<AppCatalogue*>(self_)]() mutable {
    // On the icon queue from here: only the workspace and the captured values are used, not the
    // catalogue's members.
    Rendered rendered;
    for (auto& location : toRender) {
      auto png = workspace.iconPNG(location, iconPixelSize);
      rendered.emplace_back(std::move(location), std::move(png));
    }
    mainQueue.post([weakSelf, rendered = std::move(rendered), entries = std::move(entries),
                    ready = std::move(ready)]() mutable {
      auto self = weakSelf.lock();
      if (!self) return;
      AppCatalogue& catalogue = **self;
      // Lowered before ready runs, so a fully cached list requested from within ready does not
      // wait for this one.
      --catalogue.listsWaiting_;
      catalogue.finishList(rendered, std::move(entries), ready);
    });
  });
}

void AppCatalogue::finishList(const Rendered& rendered, std::vector<Entry> entries,
                              const Ready& ready) {
  for (const auto& [location, png] : rendered) {
    // Cleared even if rendering gave nothing, so that a later list tries this location again.
    rendering_.erase(location);
    if (png && !png->empty()) iconCache_.emplace(location, *png);
  }
  // Icons that an earlier list rendered are in the cache by now: lists finish in order.
  const bool renderHere = workspace_.iconQueue() == nullptr;
  std::vector<MacApp> result;
  for (auto& entry : entries) {
    if (renderHere) {
      entry.app.iconPNG = appIcon(entry.location);
    } else if (auto cached = iconCache_.find(entry.location); cached != iconCache_.end()) {
      // An icon that could not be rendered leaves the entry in the list without one.
      entry.app.iconPNG = cached->second;
    }
    result.push_back(std::move(entry.app));
  }
  ready(std::move(result));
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
  if (auto location = workspace_.systemApplicationLocation(name)) {
    workspace_.openApplication(*location,
                               /*activates=*/true);  // the default configuration activates
  }
}

}  // namespace tapdeck
