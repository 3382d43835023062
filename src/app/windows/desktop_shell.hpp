#pragma once

#include <QRect>
#include <functional>
#include <memory>

namespace tapdeck {

class AppModel;
class MenuWindow;
class TrayIcon;
class WelcomeWindow;

// The windows of a host on a desktop, owned in one place: the tray icon, the menu window and
// the welcome window, each made once. Without a system tray the welcome window is the way to
// the menu, so it is shown at every start. Main thread only; the model outlives the shell.
class DesktopShell {
 public:
  struct Actions {
    std::function<void()> quit;
  };

  DesktopShell(AppModel& model, Actions actions);
  ~DesktopShell();

  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // The first launch's and a second start's request.
  void showWelcome();
  // Opens the menu window beside anchor (see MenuWindow::popUp).
  void showMenu(const QRect& anchor);

  bool hasTray() const { return tray_ != nullptr; }
  TrayIcon* tray() { return tray_.get(); }
  MenuWindow& menu();
  // Null until the welcome window was first shown.
  WelcomeWindow* welcome() { return welcome_.get(); }

 private:
  AppModel& model_;
  Actions actions_;
  std::unique_ptr<MenuWindow> menu_;
  std::unique_ptr<WelcomeWindow> welcome_;
  std::unique_ptr<TrayIcon> tray_;
};

// The companion application's store page, opened with the desktop's browser.
void openStorePage();

}  // namespace tapdeck
