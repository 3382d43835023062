#pragma once

#include <QObject>
#include <QRect>
#include <functional>
#include <memory>

#include "core/subscription.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tapdeck {

class AppModel;

// The host's icon in the system tray (StatusNotifierItem where the desktop offers it, the X11
// tray otherwise): a filled keyboard while a phone is connected, an outline one otherwise, with
// "Tapdeck" and the status in its tooltip. A click opens the menu window; its context menu
// offers the same settings and "Quit Tapdeck". Main thread only; the model outlives it.
class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    // Opens the menu window beside the icon's rectangle on the screen (empty when the tray
    // does not say where the icon is).
    std::function<void(const QRect& anchor)> openMenu;
    std::function<void()> showWelcome;
    std::function<void()> openStorePage;
    std::function<void()> quit;
  };

  TrayIcon(AppModel& model, Actions actions);
  ~TrayIcon() override;

  // Whether the desktop has a tray to show the icon in.
  static bool isAvailable();
  // The icon's state, for tests: true while the filled keyboard shows.
  bool showsConnected() const { return showsConnected_; }
  QSystemTrayIcon& systemTrayIcon() { return *icon_; }
  QMenu& contextMenu() { return *menu_; }

 private:
  void update();

  AppModel& model_;
  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QAction* status_ = nullptr;
  QAction* allowPairing_ = nullptr;
  QAction* allowPowerActions_ = nullptr;
  QAction* launchAtLogin_ = nullptr;
  bool showsConnected_ = false;
  Subscription observation_;
};

}  // namespace tapdeck
