#pragma once

#include <QWidget>
#include <functional>

#include "platform/subscription.hpp"

namespace tapdeck {

class AppModel;

// The tray icon's window: status header, permission card, listener failure, the connected
// and paired phones, the three switches and the footer. Its content follows the model's
// published state; it closes when it loses the focus. Main thread only; the model outlives it.
class MenuWindow final : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> openStorePage;  // "Get Tapdeck for iPhone"
    std::function<void()> quit;           // "Quit Tapdeck"
  };

  MenuWindow(AppModel& model, Actions actions, QWidget* parent = nullptr);
  ~MenuWindow() override;

  // Shows the window beside anchor, the tray icon's place on the screen; an empty anchor
  // puts it at the top right of the primary screen.
  void popUp(const QRect& anchor);

 private:
  // ... the implementation's own members
};

}  // namespace tapdeck
