/*
 * Builds the tray icon and its context menu once, then keeps both in step with the model. The
 * menu's switches write to the model through its setters. The model's observer calls update(),
 * which reads the state back into the check marks, icon, tooltip and status line. Entries that
 * open something or quit go out through the Actions callbacks, each of which may be empty.
 */
#include "app/windows/tray_icon.hpp"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include "app/app_model.hpp"
#include "app/windows/app_icons.hpp"
#include "app/windows/window_text.hpp"

namespace tapdeck {

TrayIcon::TrayIcon(AppModel& model, Actions actions)
    : model_(model),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>()) {
  status_ = menu_->addAction(QString());
  status_->setEnabled(false);
  menu_->addSeparator();
  menu_->addAction(tr("Open Tapdeck Menu"), this, [this] {
    if (actions_.openMenu) actions_.openMenu(icon_->geometry());
  });
  menu_->addAction(tr("Welcome to Tapdeck"), this, [this] {
    if (actions_.showWelcome) actions_.showWelcome();
  });
  menu_->addSeparator();
  auto addSwitch = [this](const QString& text, void (AppModel::*set)(bool)) {
    QAction* action = menu_->addAction(text);
    action->setCheckable(true);
    // triggered comes from the user's click, not from setChecked(), so update() can set the check
    // marks without calling the setter again.
    connect(action, &QAction::triggered, this, [this, set](bool on) { (model_.*set)(on); });
    return action;
  };
  allowPairing_ = addSwitch(tr("Allow new iPhones to pair"), &AppModel::setAllowPairing);
  allowPowerActions_ =
      addSwitch(tr("Allow restart, shut down and log out"), &AppModel::setAllowPowerActions);
  launchAtLogin_ = addSwitch(tr("Open at login"), &AppModel::setLaunchAtLogin);
  menu_->addSeparator();
  menu_->addAction(tr("Get Tapdeck for iPhone"), this, [this] {
    if (actions_.openStorePage) actions_.openStorePage();
  });
  QAction* quit = menu_->addAction(tr("Quit Tapdeck"), this, [this] {
    if (actions_.quit) actions_.quit();
  });
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcutContext(Qt::ApplicationShortcut);

  // The tray icon does not take ownership of the menu. menu_ is declared before icon_, so the icon
  // is destroyed first and never points to a deleted menu.
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // The other reasons, such as the right click that brings up the context menu, must not
            // open the window as well.
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) {
              return;
            }
            if (!actions_.openMenu) return;
            QRect anchor = icon_->geometry();
            // Some trays do not say where the icon is; the pointer is on it when it is clicked.
            if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
            actions_.openMenu(anchor);
          });

  // Whatever field changes, everything is read again. The first update() is made by hand, because
  // the icon needs a picture before show().
  observation_ = model_.observe([this](AppModel::Field) { update(); });
  update();
  icon_->show();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::update() {
  const bool connected = !model_.connectedPeers().empty();
  // showsConnected_ starts as false, so without the null check a start with no phone connected
  // would never set a picture.
  if (connected != showsConnected_ || icon_->icon().isNull()) {
    showsConnected_ = connected;
    icon_->setIcon(symbolIcon(connected ? Symbol::keyboardFilled : Symbol::keyboard));
  }
  const QString status = translatedStatus(model_);
  // A tooltip that looks like markup is taken as markup; a phone's name is not markup.
  icon_->setToolTip(
      Qt::convertFromPlainText(QStringLiteral("Tapdeck\n") + status, Qt::WhiteSpaceNormal));
  status_->setText(status);
  allowPairing_->setChecked(model_.allowPairing());
  allowPowerActions_->setChecked(model_.allowPowerActions());
  launchAtLogin_->setChecked(model_.launchAtLogin());
}

}  // namespace tapdeck
