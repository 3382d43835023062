#pragma once

#include <QWidget>
#include <functional>

namespace tapdeck {

class AppModel;

// The welcome window: introduction and a live three-step checklist. One per process: closing
// it hides it, and show() brings the same window back with its current state. Main thread
// only; the model outlives it.
class WelcomeWindow final : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> openStorePage;  // "App Store"
    // Opens the menu window; offered (with a line saying why) only when the desktop has no
    // system tray to reach it from.
    std::function<void()> openMenu;
  };

  WelcomeWindow(AppModel& model, bool trayAvailable, Actions actions, QWidget* parent = nullptr);
  ~WelcomeWindow() override;

  // Shows the window in front, centred on the screen the first time, and gives it the focus.
  void showWelcome();

 private:
  // ... the implementation's own members
};

}  // namespace tapdeck
