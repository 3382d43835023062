/*
 * Answers workspace queries from tables the test fills, and records requests to open things
 * instead of carrying them out. launch() and quit() update the running list and then post the
 * event to the queues of active observers. Each observer sits in a shared slot whose flag is
 * switched off by its subscription or by the destructor, and a queued call checks that flag before
 * it runs. observersMutex_ covers only the observer list, so the other tables need callers that do
 * not overlap.
 */
#include "platform/fake/fake_workspace.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace tapdeck {

// The flag is atomic because a subscription clears it without taking observersMutex_, possibly
// while a queue is reading it. The queue is borrowed and must outlive the posts made to it.
struct FakeWorkspace::ObserverSlot {
  SerialQueue* queue;
  Observer observer;
  std::atomic<bool> active{true};
};

FakeWorkspace::~FakeWorkspace() {
  // Outstanding subscriptions may outlive the workspace: they only switch their slot off.
  std::lock_guard lock(observersMutex_);
  for (const auto& slot : observers_) slot->active = false;
}

std::vector<RunningApplication> FakeWorkspace::runningApplications() const { return running_; }

std::optional<std::string> FakeWorkspace::applicationLocation(const std::string& bundleID) const {
  if (auto found = installed_.find(bundleID); found != installed_.end()) return found->second;
  return std::nullopt;
}

std::vector<std::string> FakeWorkspace::favouriteBundleIdentifiers() const {
  return {macFavouriteBundleIDs.begin(), macFavouriteBundleIDs.end()};
}

std::optional<std::string> FakeWorkspace::systemApplicationLocation(const std::string& name) const {
  for (std::string_view folder : systemApplicationFolders) {
    // Folders are tried in list order and the first hit wins: folder "/A" and name "Notes" look
    // for "/A/Notes.app" among the paths the test has added.
    std::string path = std::string(folder) + "/" + name + ".app";
    if (fileExists(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> FakeWorkspace::mainBundleIdentifier() const { return mainBundleID_; }

std::string FakeWorkspace::displayName(const std::string& path) const {
  if (auto found = displayNames_.find(path); found != displayNames_.end()) return found->second;
  // The last path component keeps its extension, so "/A/Notes.app" gives "Notes.app". A path
  // ending in a slash has an empty file name and is returned whole.
  auto name = std::filesystem::path(path).filename().string();
  return name.empty() ? path : name;
}

bool FakeWorkspace::fileExists(const std::string& path) const { return files_.contains(path); }

std::optional<Bytes> FakeWorkspace::iconPNG(const std::string& path, int pixelSize) {
  // Recorded before the lookup, so requests for missing icons show up as well.
  iconRequests_.emplace_back(path, pixelSize);
  if (auto found = icons_.find(path); found != icons_.end()) return found->second;
  return std::nullopt;
}

void FakeWorkspace::openApplication(const std::string& path, bool activates) {
  opened_.push_back({path, activates});
}

void FakeWorkspace::openURL(const std::string& url) { openedURLs_.push_back(url); }

Subscription FakeWorkspace::observeApplications(SerialQueue& queue, Observer observer) {
  auto slot = std::make_shared<ObserverSlot>();
  slot->queue = &queue;
  slot->observer = std::move(observer);
  {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(slot);
  }
  // The subscription holds only the slot, so it may safely outlive the workspace.
  std::weak_ptr<ObserverSlot> weakSlot = slot;
  // Ending the subscription only clears the flag; the slot stays in the list until the next
  // notify() removes it.
  return Subscription([weakSlot] {
    if (auto slot = weakSlot.lock()) slot->active = false;
  });
}

void FakeWorkspace::setRunningApplications(std::vector<RunningApplication> applications) {
  // Replaces the list silently: observers hear only of launch() and quit().
  running_ = std::move(applications);
}

void FakeWorkspace::installApplication(const std::string& bundleID, const std::string& path) {
  installed_.insert_or_assign(bundleID, path);
  // The path also becomes a known file, so fileExists() agrees with applicationLocation().
  files_.insert(path);
}

void FakeWorkspace::uninstallApplication(const std::string& bundleID) {
  if (auto found = installed_.find(bundleID); found != installed_.end()) {
    // Done before the map entry is erased, because that destroys the path found refers to. An
    // unknown bundle identifier changes nothing.
    files_.erase(found->second);
    installed_.erase(found);
  }
}

void FakeWorkspace::addFile(const std::string& path) { files_.insert(path); }

void FakeWorkspace::setMainBundleIdentifier(std::optional<std::string> bundleID) {
  mainBundleID_ = std::move(bundleID);
}

void FakeWorkspace::setDisplayName(const std::string& path, std::string name) {
  displayNames_.insert_or_assign(path, std::move(name));
}

void FakeWorkspace::setIcon(const std::string& path, Bytes png) {
  icons_.insert_or_assign(path, std::move(png));
}

void FakeWorkspace::launch(const RunningApplication& application) {
  // Updated before the event is posted, so an observer that asks for the running applications
  // finds the new one.
  running_.push_back(application);
  notify(WorkspaceEvent::didLaunchApplication, application);
}

void FakeWorkspace::quit(const RunningApplication& application) {
  // Matching is by bundle identifier alone, so several entries sharing it go together. The event
  // below is posted even when none matched.
  std::erase_if(running_, [&](const RunningApplication& candidate) {
    return candidate.bundleIdentifier == application.bundleIdentifier;
  });
  notify(WorkspaceEvent::didTerminateApplication, application);
}

std::size_t FakeWorkspace::observerCount() const {
  std::lock_guard lock(observersMutex_);
  // Slots switched off since the last notify() are still listed, so flags are counted rather than
  // the list's size.
  return std::count_if(observers_.begin(), observers_.end(),
                       [](const auto& slot) { return slot->active.load(); });
}

void FakeWorkspace::notify(WorkspaceEvent event, const RunningApplication& application) {
  std::vector<std::shared_ptr<ObserverSlot>> slots;
  {
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [](const auto& slot) { return !slot->active; });
    // Copied so that posting happens without the lock. The shared pointers also keep a slot alive
    // for its queued call if the workspace is destroyed first.
    slots = observers_;
  }
  for (const auto& slot : slots) {
    // Checked again on delivery: a subscription dropped in between silences the call.
    slot->queue->post([slot, event, application] {
      if (slot->active) slot->observer(event, application);
    });
  }
}

}  // namespace tapdeck
