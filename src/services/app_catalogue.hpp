#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/serial_queue.hpp"
#include "platform/workspace.hpp"
#include "protocol/server_message.hpp"

namespace tapdeck {

// The applications offered to the phone, their icons, and launching. Main thread only.
class AppCatalogue {
 public:
  static constexpr int iconPixelSize = 96;
  using Ready = std::function<void(std::vector<MacApp>)>;

  explicit AppCatalogue(Workspace& workspace);

  // Installed favourites in the workspace's order, then the other regular running
  // applications by name; no identifier twice and never this program itself.
  std::vector<MacApp> appCatalogue();
  // The same list, handed to ready on mainQueue (the main thread's queue). Where the
  // workspace renders icons on a queue of its own, icons not yet cached are rendered there
  // and the list waits for them while the main queue keeps running; otherwise, and when
  // every icon is cached, ready runs before this returns. Lists are ready in the order they
  // were asked for. Nothing runs once the catalogue is gone.
  void appCatalogue(SerialQueue& mainQueue, Ready ready);
  // The icon of the application at location as a PNG, rendered once and then cached.
  std::optional<Bytes> appIcon(const std::string& location);
  // Opens (and brings forward) the installed application; an unknown identifier does nothing.
  void launchApp(const std::string& bundleID);
  // Opens the system application of that name, if the workspace has one.
  void openSystemApp(const std::string& name);

 private:
  struct Entry {
    MacApp app;  // without its icon
    std::string location;
  };
  using Rendered = std::vector<std::pair<std::string, std::optional<Bytes>>>;

  std::vector<Entry> entriesWithoutIcons() const;
  std::string nameOfBundle(const std::string& location) const;
  void finishList(const Rendered& rendered, std::vector<Entry> entries, const Ready& ready);

  Workspace& workspace_;
  // Never refreshed: an application's icon does not change while it stays where it is.
  std::map<std::string, Bytes> iconCache_;
  // Locations whose icons a list still waits for: a later list does not render them again.
  std::set<std::string> rendering_;
  int listsWaiting_ = 0;
  // Lets work that comes back to the main queue find out whether the catalogue still exists.
  std::shared_ptr<AppCatalogue*> self_;
};

}  // namespace tapdeck
