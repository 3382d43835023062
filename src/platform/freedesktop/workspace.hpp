#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/asio_queue.hpp"
#include "platform/freedesktop/desktop_entries.hpp"
#include "platform/freedesktop/glib_loop_thread.hpp"
#include "platform/freedesktop/icon_theme.hpp"
#include "platform/freedesktop/window_matcher.hpp"
#include "platform/window_list.hpp"
#include "platform/workspace.hpp"

namespace tapdeck {

// The desktop's applications as the freedesktop world describes them: installed applications
// are the visible desktop entries (GIO), identified by desktop file ID and located at their
// file; the favourites are roles resolved through the user's default applications; running
// applications are the task bar's windows matched to entries; icons come from the icon theme,
// rendered on a queue of the workspace's own. Launching goes through GIO on a GLib thread of
// its own, never through a shell.
class LinuxWorkspace final : public Workspace {
 public:
  // This program's own desktop file ID.
  static constexpr const char* ownDesktopID = "tapdeck";

  // Without a window list (no display server) no application runs. Launched applications
  // get DISPLAY=displayName when one is given.
  explicit LinuxWorkspace(std::unique_ptr<WindowList> windows,
                          std::optional<std::string> displayName = std::nullopt);
  ~LinuxWorkspace() override;

  LinuxWorkspace(const LinuxWorkspace&) = delete;
  LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

  std::vector<RunningApplication> runningApplications() const override;
  std::optional<std::string> applicationLocation(const std::string& bundleID) const override;
  std::vector<std::string> favouriteBundleIdentifiers() const override;
  std::optional<std::string> systemApplicationLocation(const std::string& name) const override;
  std::optional<std::string> mainBundleIdentifier() const override;
  std::string displayName(const std::string& path) const override;
  bool fileExists(const std::string& path) const override;
  std::optional<Bytes> iconPNG(const std::string& path, int pixelSize) override;
  SerialQueue* iconQueue() override { return &iconQueue_; }
  void openApplication(const std::string& path, bool activates) override;
  void openURL(const std::string& url) override;
  Subscription observeApplications(SerialQueue& queue, Observer observer) override;

 private:
  // Everything read from the desktop files and default applications, at once.
  struct Entries {
    explicit Entries(std::vector<DesktopEntry> loaded);
    std::vector<DesktopEntry> list;  // sorted by ID
    std::map<std::string, std::size_t> byID;
    std::map<std::string, std::size_t> byPath;
    std::vector<std::string> favourites;
    WindowMatcher matcher{list};
  };

  // The entries as last read; waits for the first reading (which start-up begins).
  std::shared_ptr<const Entries> entries() const;
  // Reads the entries again, on glib_: at start and whenever GIO sees them change, so that
  // no caller waits for the files.
  void reloadEntries();
  static void entriesChanged(void* monitor, void* self);
  void launch(const std::string& id, const std::string& path);

  std::unique_ptr<WindowList> windows_;
  std::optional<std::string> displayName_;
  std::unique_ptr<IconTheme> iconTheme_;
  mutable std::mutex entriesMutex_;
  mutable std::condition_variable entriesLoaded_;
  std::shared_ptr<const Entries> entries_;
  // Launches, and GIO's notices of changed entries. Before the icon queue: it goes after it.
  std::unique_ptr<GlibLoopThread> glib_;
  void* appInfoMonitor_ = nullptr;  // a GAppInfoMonitor, used on glib_ only
  AsioQueue iconQueue_{"td-icons"};
};

}  // namespace tapdeck
