#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/serial_queue.hpp"
#include "platform/desktop_power_actions.hpp"
#include "platform/display_power.hpp"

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
// | displaySleep | the display server blanks the display (DisplayPower); without one, or    |
// |              | where it cannot, that is only logged                                      |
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
class LogindPowerActions final : public DesktopPowerActions {
 public:
  // What became of one action; failure is empty when the call was delivered.
  struct Outcome {
    DesktopPowerAction action;
    std::string failure;
  };

  struct Options {
    // Where outcomes are logged and reported; must outlive this object's last outcome.
    SerialQueue* mainQueue = nullptr;
    // Blanks the display for display sleep, on the loop thread; null where the session has
    // no means to. Must outlive this object.
    DisplayPower* display = nullptr;
    // How long one D-Bus call (or connecting to a bus) may take.
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Told every outcome on the main queue, after the log line.
    std::function<void(const Outcome&)> onOutcome;
  };

  explicit LogindPowerActions(Options options);
  ~LogindPowerActions() override;

  LogindPowerActions(const LogindPowerActions&) = delete;
  LogindPowerActions& operator=(const LogindPowerActions&) = delete;

  void perform(DesktopPowerAction action) override;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace tapdeck
