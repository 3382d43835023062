#pragma once

#include <QWidget>
#include <functional>

#include "core/subscription.hpp"

namespace tapdeck {

class AppModel;
class StepRow;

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

 protected:
  // Return anywhere in the window means "Done", as in a dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();

  AppModel& model_;
  Actions actions_;
  StepRow* accessibilityStep_;
  StepRow* appStep_;
  StepRow* pairStep_;
  bool placed_ = false;  // centred once; later showings keep where the user left it

  // Ends with this object, before the base class deletes the widgets the observer touches.
  Subscription observation_;
};

}  // namespace tapdeck
