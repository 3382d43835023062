#pragma once

#include <QWidget>
#include <functional>

#include "app/app_model.hpp"
#include "core/subscription.hpp"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tapdeck {

class ElidedLabel;
class PermissionCard;
class StatusDot;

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

 protected:
  bool event(QEvent* event) override;

 private:
  void buildHeader(QVBoxLayout& column);
  void buildSwitches(QVBoxLayout& column);
  void buildFooter(QVBoxLayout& column);
  // Brings every part in line with the model.
  void refresh();
  // Brings the parts that show field in line with the model.
  void follow(AppModel::Field field);
  void refreshHeader();
  void refreshFailure();
  void refreshSwitches();
  void refreshConnected();
  void refreshPaired();

  AppModel& model_;
  Actions actions_;

  ElidedLabel* status_;
  StatusDot* dot_;
  PermissionCard* card_;
  QLabel* failure_;
  QWidget* connected_;
  QVBoxLayout* connectedRows_;
  QLabel* noPairedPhones_;
  QVBoxLayout* pairedRows_;
  QCheckBox* allowPairing_;
  QCheckBox* allowPowerActions_;
  QCheckBox* launchAtLogin_;

  // Ends with this object, before the base class deletes the widgets the observer touches.
  Subscription observation_;
};

}  // namespace tapdeck
