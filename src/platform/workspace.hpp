#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/serial_queue.hpp"
#include "core/subscription.hpp"

namespace tapdeck {

enum class ActivationPolicy {
  regular,  // an ordinary application with windows, shown in the task bar or dock
  other,    // background and helper programs
};

struct RunningApplication {
  ActivationPolicy activationPolicy = ActivationPolicy::regular;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> bundleLocation;  // path of the application
  std::optional<std::string> localizedName;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

enum class WorkspaceEvent { didLaunchApplication, didTerminateApplication };

// The desktop's applications and files. Main thread only, except that observers are
// called on the queue they name and that iconPNG() also runs on iconQueue().
class Workspace {
 public:
  using Observer = std::function<void(WorkspaceEvent, const RunningApplication&)>;

  virtual ~Workspace() = default;

  // In the order the system lists them.
  virtual std::vector<RunningApplication> runningApplications() const = 0;
  // Where the application with that identifier is installed, if it is.
  virtual std::optional<std::string> applicationLocation(const std::string& bundleID) const = 0;
  // The identifiers of the applications offered first, in this order (each only when
  // installed). They are the desktop's answer, not fixed: a desktop may resolve them from the
  // user's default applications.
  virtual std::vector<std::string> favouriteBundleIdentifiers() const = 0;
  // Where the system application called name is (the phone's gestures open some by name).
  virtual std::optional<std::string> systemApplicationLocation(const std::string& name) const = 0;
  // This program's own identifier.
  virtual std::optional<std::string> mainBundleIdentifier() const = 0;
  // The user-visible name of a path (its last component where nothing better is known).
  virtual std::string displayName(const std::string& path) const = 0;
  virtual bool fileExists(const std::string& path) const = 0;
  // The icon of a path as a square PNG of pixelSize pixels, RGBA; nothing when none renders.
  virtual std::optional<Bytes> iconPNG(const std::string& path, int pixelSize) = 0;
  // A queue of the workspace's own on which iconPNG() may run, for a desktop where rendering
  // takes long enough to hold up the main thread; it lives as long as the workspace. Nothing
  // means iconPNG() is quick enough to call on the main thread.
  virtual SerialQueue* iconQueue() { return nullptr; }
  // Starts the application at path, or brings it forward when activates is set.
  // Failures are not reported.
  virtual void openApplication(const std::string& path, bool activates) = 0;
  virtual void openURL(const std::string& url) = 0;

  // Calls observer on queue for every application launch and quit until the returned
  // subscription is dropped. The queue must outlive the subscription. Once the
  // subscription is cancelled on queue itself no further call arrives.
  virtual Subscription observeApplications(SerialQueue& queue, Observer observer) = 0;
};

}  // namespace tapdeck
