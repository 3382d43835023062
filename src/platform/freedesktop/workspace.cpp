/*
 * Answers questions about installed and running applications from an immutable snapshot of the
 * desktop entries, and starts applications. The snapshot is built on the GLib thread and swapped
 * in under a mutex; readers on other threads take a shared pointer to it and search it without the
 * lock. Running applications are computed on demand by matching the current windows against that
 * snapshot, and observers get the differences between two such lists. Launches and URLs are posted
 * to the same GLib thread, so their failures reach the log, not the caller.
 */
#include "platform/freedesktop/workspace.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/log.hpp"
#include "platform/freedesktop/application_roles.hpp"
#include "platform/freedesktop/glib_pointers.hpp"
#include "platform/freedesktop/icon_renderer.hpp"

namespace tapdeck {
namespace {

// The X server's clock is the system's monotonic clock in milliseconds (modulo 2^32): a
// startup ID stamped with it lets the window manager give the new window the focus.
std::string startupID(const std::string& id) {
  // Keeps two IDs apart when the same entry starts twice within one millisecond; atomic, so that
  // callers need no lock.
  static std::atomic<unsigned> counter{0};
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The sum is made in 64 bits and then cut to 32, which gives the modulo: 4294968 s is 4294968000
  // ms, stamped as 704.
  const auto milliseconds =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
  return "tapdeck-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + id +
         "_TIME" + std::to_string(milliseconds);
}

}  // namespace

// The maps hold indexes into list, and the matcher a reference to it, so list must not change
// after this. emplace keeps the first index if an ID or path occurs twice. Finding the programs
// here, on the GLib thread, spares the first window lookup that wait.
LinuxWorkspace::Entries::Entries(std::vector<DesktopEntry> loaded) : list(std::move(loaded)) {
  for (std::size_t index = 0; index < list.size(); ++index) {
    byID.emplace(list[index].id, index);
    byPath.emplace(list[index].path, index);
  }
  for (const auto& role : applicationRoles) {
    if (auto id = resolveRole(role, list)) favourites.push_back(std::move(*id));
  }
  matcher.resolveExecutables();
}

// Returns before the entries are read; a caller that needs them early blocks in entries() until
// the posted task has stored them.
LinuxWorkspace::LinuxWorkspace(std::unique_ptr<WindowList> windows,
                               std::optional<std::string> displayName)
    : windows_(std::move(windows)),
      displayName_(std::move(displayName)),
      iconTheme_(IconTheme::fromEnvironment()),
      glib_(std::make_unique<GlibLoopThread>("td-apps")) {
  glib_->post([this] {
    // The monitor reports on the thread-default context of the thread that gets it: here.
    auto* monitor = g_app_info_monitor_get();
    g_signal_connect(monitor, "changed", G_CALLBACK(entriesChanged), this);
    appInfoMonitor_ = monitor;
    reloadEntries();
  });
}

LinuxWorkspace::~LinuxWorkspace() {
  // The handler is disconnected on the thread that runs it, so no notice can be halfway through
  // while this object goes away.
  glib_->post([this] {
    g_signal_handlers_disconnect_by_func(appInfoMonitor_,
                                         reinterpret_cast<gpointer>(entriesChanged), this);
    g_object_unref(appInfoMonitor_);
  });
  glib_.reset();  // runs what was posted, launches included
}

void LinuxWorkspace::entriesChanged(void*, void* self) {
  static_cast<LinuxWorkspace*>(self)->reloadEntries();
}

void LinuxWorkspace::reloadEntries() {
  // The files are read before the lock is taken, so readers go on using the old snapshot
  // meanwhile.
  auto loaded = std::make_shared<const Entries>(loadVisibleDesktopEntries());
  {
    std::lock_guard lock(entriesMutex_);
    entries_ = std::move(loaded);
  }
  entriesLoaded_.notify_all();
}

std::shared_ptr<const LinuxWorkspace::Entries> LinuxWorkspace::entries() const {
  std::unique_lock lock(entriesMutex_);
  // Once the first snapshot is stored the pointer is never null again, so later calls pass
  // straight through.
  entriesLoaded_.wait(lock, [this] { return entries_ != nullptr; });
  // The returned copy keeps its snapshot alive even if a reload replaces entries_ while the caller
  // still uses it.
  return entries_;
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() const {
  if (!windows_) return {};
  const auto windows = windows_->taskbarWindows();
  if (windows.empty()) return {};
  const auto known = entries();
  std::vector<RunningApplication> running;
  std::set<std::size_t> listed;
  for (const auto& window : windows) {
    const auto index = known->matcher.match(window);
    // Several windows of one application give one item, placed where its first window stood:
    // matches 4, 2, 4 list entries 4 and 2. Windows without an entry are left out.
    if (!index || !listed.insert(*index).second) continue;
    const DesktopEntry& entry = known->list[*index];
    running.push_back({ActivationPolicy::regular, entry.id, entry.path, entry.name});
  }
  return running;
}

std::optional<std::string> LinuxWorkspace::applicationLocation(const std::string& bundleID) const {
  if (!isDesktopFileID(bundleID)) return std::nullopt;
  const auto known = entries();
  if (auto found = known->byID.find(bundleID); found != known->byID.end()) {
    return known->list[found->second].path;
  }
  return std::nullopt;
}

std::vector<std::string> LinuxWorkspace::favouriteBundleIdentifiers() const {
  return entries()->favourites;
}

std::optional<std::string> LinuxWorkspace::systemApplicationLocation(
    const std::string& name) const {
  // The name must match exactly; when two entries share it, the one earlier in the list wins.
  const auto known = entries();
  for (const auto& entry : known->list) {
    if (entry.name == name) return entry.path;
  }
  return std::nullopt;
}

std::optional<std::string> LinuxWorkspace::mainBundleIdentifier() const { return ownDesktopID; }

std::string LinuxWorkspace::displayName(const std::string& path) const {
  const auto known = entries();
  if (auto found = known->byPath.find(path); found != known->byPath.end()) {
    return known->list[found->second].name;
  }
  // A desktop file outside the snapshot, such as one that is not visible, is read from disk on the
  // caller's thread.
  if (path.ends_with(".desktop")) {
    if (auto entry = loadDesktopEntry(path)) return entry->name;
  }
  auto name = std::filesystem::path(path).filename().string();
  // A path ending in a slash has no file name, so "/opt/viewer/" is returned whole.
  return name.empty() ? path : name;
}

bool LinuxWorkspace::fileExists(const std::string& path) const {
  // With an error code exists() does not throw; a path that cannot be examined counts as missing.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::optional<Bytes> LinuxWorkspace::iconPNG(const std::string& path, int pixelSize) {
  std::string icon;
  {
    // The inner block lets go of the snapshot before the slower lookup and rendering.
    const auto known = entries();
    if (auto found = known->byPath.find(path); found != known->byPath.end()) {
      icon = known->list[found->second].icon;
    } else if (path.ends_with(".desktop")) {
      if (auto entry = loadDesktopEntry(path)) icon = entry->icon;
    }
  }
  const auto file = iconTheme_->lookup(icon, pixelSize);
  if (!file) return std::nullopt;
  return renderIconPNG(*file, pixelSize);
}

void LinuxWorkspace::openApplication(const std::string& path, bool) {
  // Only installed entries start; whether the application comes forward or opens another
  // window is the application's own choice, as when the desktop's menu starts it.
  const auto known = entries();
  auto found = known->byPath.find(path);
  if (found == known->byPath.end()) {
    logger("platform")->info("not launched: {} is no installed application", path);
    return;
  }
  // The task owns copies of both strings, since the snapshot may be gone by the time it runs.
  glib_->post([this, id = known->list[found->second].id, path] { launch(id, path); });
}

void LinuxWorkspace::launch(const std::string& id, const std::string& path) {
  auto log = logger("platform");
  const std::string desktopFile = id + ".desktop";
  // Looks the ID up afresh, because the entry may have been removed or overridden by another file
  // since the snapshot was taken.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktopFile.c_str()));
  // The ID must still name the very entry that was listed.
  if (!info || g_desktop_app_info_get_filename(info.get()) == nullptr ||
      path != g_desktop_app_info_get_filename(info.get())) {
    log->info("not launched: {} is no longer installed", id);
    return;
  }
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  // Sets the variable for the launched program only; this process keeps its own environment.
  if (displayName_) g_app_launch_context_setenv(context.get(), "DISPLAY", displayName_->c_str());
  // Only entries that declare StartupNotify get an ID, as others need not ever report that their
  // start is complete.
  if (g_desktop_app_info_get_boolean(info.get(), "StartupNotify")) {
    g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", startupID(id).c_str());
  }
  GError* error = nullptr;
  // No URIs are passed, and the search flag lets a bare program name be found in $PATH. On failure
  // GIO hands over the error, which is freed here after logging.
  if (!g_desktop_app_info_launch_uris_as_manager(info.get(), nullptr, context.get(),
                                                 G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                                                 nullptr, &error)) {
    log->warn("launching {} failed: {}", id, error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return;
  }
  log->info("launched {}", id);
}

void LinuxWorkspace::openURL(const std::string& url) {
  glib_->post([url] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      logger("platform")
          ->warn("opening {} failed: {}", url, error != nullptr ? error->message : "unknown error");
      if (error != nullptr) g_error_free(error);
    }
  });
}

// The callback uses this workspace, so the subscription must end before the workspace does.
// Without a window list the subscription is empty and the observer is never called.
Subscription LinuxWorkspace::observeApplications(SerialQueue& queue, Observer observer) {
  if (!windows_) return {};
  struct State {
    Observer observer;
    std::vector<RunningApplication> previous;
  };
  // Starting from the current list means that applications already running are not reported as
  // launched. The state is shared so that copies of the callback work on one previous list.
  auto state = std::make_shared<State>(State{std::move(observer), runningApplications()});
  // Each change of the window list becomes the launches and quits of whole applications.
  return windows_->observe(queue, [this, state] {
    auto now = runningApplications();
    auto contains = [](const std::vector<RunningApplication>& list, const RunningApplication& a) {
      return std::any_of(list.begin(), list.end(), [&](const RunningApplication& b) {
        // Only the identifier counts, so an application whose name or path changes is not reported
        // as quit and launched again.
        return b.bundleIdentifier == a.bundleIdentifier;
      });
    };
    // The new list is stored before the observer hears anything. Going from A, B to B, C reports
    // that A quit, then that C launched; B stays silent.
    const auto previous = std::exchange(state->previous, now);
    for (const auto& application : previous) {
      if (!contains(now, application)) {
        state->observer(WorkspaceEvent::didTerminateApplication, application);
      }
    }
    for (const auto& application : now) {
      if (!contains(previous, application)) {
        state->observer(WorkspaceEvent::didLaunchApplication, application);
      }
    }
  });
}

}  // namespace tapdeck
