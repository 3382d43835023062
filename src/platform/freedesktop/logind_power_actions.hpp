#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/serial_queue.hpp"
#include "services/power_actions.hpp"

namespace tapdeck {

// Power actions on a Linux desktop, over GDBus (GIO), without ever waiting on the main thread:
//
// | action       | call                                                                      |
// |--------------|---------------------------------------------------------------------------|
// | lock         | logind LockSession(this session)                                          |
// | sleep        | logind Suspend(false)                                                     |
// | restart      | logind Reboot(false)                                                      |
// | shutDown     | logind PowerOff(false)                                                    |
// | logOut       | the first session manager on the session bus of: GNOME Logout(1), KDE     |
// |              | org.kde.Shutdown logout(), ksmserver logout(0, 0, 0), Xfce Logout(false,  |
// |              | true) (none asks for confirmation; each lets applications save); without  |
// |              | one, logind TerminateSession(this session)                                |
// | displaySleep | DPMS off through the X server; a server without DPMS is only logged       |
//
// "false" in the logind calls means "not interactive": no authentication dialog is raised.
// This session is $XDG_SESSION_ID, else the one logind names for our pid (GetSessionByPID).
//
// perform() only posts the action to a GLib loop thread of its own (GlibLoopThread), which
// connects to the buses on first use (DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS
// when set; its own connections, so that a bus going away never ends the process, as GIO's
// shared ones do) and makes the calls asynchronously, each bounded by the timeout. Every
// outcome hops back to the main queue: a failure is one log line naming the action and the
// D-Bus error there. Nothing goes to the phone either way. Destruction cancels calls in flight.
class LogindPowerActions final : public PowerActions {
 public:
  // What became of one action; failure is empty when the call was delivered.
  struct Outcome {
    PowerAction action;
    std::string failure;
  };

  struct Options {
    // Where outcomes are logged and reported; must outlive this object's last outcome.
    SerialQueue* mainQueue = nullptr;
    // The X server for display sleep; nothing means $DISPLAY.
    std::optional<std::string> displayName;
    // How long one D-Bus call (or connecting to a bus) may take.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Told every outcome on the main queue, after the log line.
    std::function<void(const Outcome&)> onOutcome;
  };

  explicit LogindPowerActions(Options options);
  ~LogindPowerActions() override;

  LogindPowerActions(const LogindPowerActions&) = delete;
  LogindPowerActions& operator=(const LogindPowerActions&) = delete;

  void perform(PowerAction action) override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tapdeck
