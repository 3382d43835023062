#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/workspace.hpp"

namespace tapdeck {

// A workspace that a test lays out: running and installed applications, files, names and
// icons. It records every open request and delivers launch and quit notifications when
// the test fires them.
class FakeWorkspace final : public Workspace {
 public:
  struct OpenedApplication {
    std::string path;
    bool activates = false;
    friend bool operator==(const OpenedApplication&, const OpenedApplication&) = default;
  };

  // The favourites a Mac offers, in its order.
  static constexpr std::array<std::string_view, 16> macFavouriteBundleIDs = {
      "com.apple.finder",     "com.apple.Safari",    "com.apple.mail",
      "com.apple.MobileSMS",  "com.apple.FaceTime",  "com.apple.Music",
      "com.apple.TV",         "com.apple.Photos",    "com.apple.iCal",
      "com.apple.Notes",      "com.apple.reminders", "com.apple.Maps",
      "com.apple.calculator", "com.apple.AppStore",  "com.apple.systempreferences",
      "com.apple.Terminal",
  };
  // Searched in this order for a system application, as on a Mac.
  static constexpr std::array<std::string_view, 2> systemApplicationFolders = {
      "/System/Applications", "/Applications"};

  FakeWorkspace() = default;
  ~FakeWorkspace() override;

  std::vector<RunningApplication> runningApplications() const override;
  std::optional<std::string> applicationLocation(const std::string& bundleID) const override;
  std::vector<std::string> favouriteBundleIdentifiers() const override;
  std::optional<std::string> systemApplicationLocation(const std::string& name) const override;
  std::optional<std::string> mainBundleIdentifier() const override;
  std::string displayName(const std::string& path) const override;
  bool fileExists(const std::string& path) const override;
  std::optional<Bytes> iconPNG(const std::string& path, int pixelSize) override;
  SerialQueue* iconQueue() override { return iconQueue_; }
  void openApplication(const std::string& path, bool activates) override;
  void openURL(const std::string& url) override;
  Subscription observeApplications(SerialQueue& queue, Observer observer) override;

  // Layout. An installed application's path also exists as a file.
  void setRunningApplications(std::vector<RunningApplication> applications);
  void installApplication(const std::string& bundleID, const std::string& path);
  void uninstallApplication(const std::string& bundleID);
  void addFile(const std::string& path);
  void setMainBundleIdentifier(std::optional<std::string> bundleID);
  void setDisplayName(const std::string& path, std::string name);
  void setIcon(const std::string& path, Bytes png);
  // Icons are then asked for on queue, as a slow desktop's are (nothing: on the caller's).
  void setIconQueue(SerialQueue* queue) { iconQueue_ = queue; }

  // Notifications: launch appends to the running list, quit removes every entry with the
  // same bundle identifier; both notify every observer on its queue.
  void launch(const RunningApplication& application);
  void quit(const RunningApplication& application);

  // Records.
  const std::vector<OpenedApplication>& openedApplications() const { return opened_; }
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  // (path, pixel size) of every icon request, in order.
  const std::vector<std::pair<std::string, int>>& iconRequests() const { return iconRequests_; }
  std::size_t observerCount() const;

 private:
  struct ObserverSlot;

  void notify(WorkspaceEvent event, const RunningApplication& application);

  std::vector<RunningApplication> running_;
  std::map<std::string, std::string> installed_;
  std::set<std::string> files_;
  std::optional<std::string> mainBundleID_;
  std::map<std::string, std::string> displayNames_;
  std::map<std::string, Bytes> icons_;
  SerialQueue* iconQueue_ = nullptr;
  std::vector<OpenedApplication> opened_;
  std::vector<std::string> openedURLs_;
  std::vector<std::pair<std::string, int>> iconRequests_;

  // Subscriptions may be dropped on another thread than the one that fires.
  mutable std::mutex observersMutex_;
  std::vector<std::shared_ptr<ObserverSlot>> observers_;
};

}  // namespace tapdeck
