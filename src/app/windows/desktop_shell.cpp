/*
 * Makes a host's windows and connects them: the tray icon opens the menu and the welcome window,
 * and the welcome window can open the menu. The tray icon is tried for at construction, while the
 * other two are built on first use and then kept, so later calls show the same window again.
 */
#include "app/windows/desktop_shell.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "app/app_model.hpp"
#include "app/windows/menu_window.hpp"
#include "app/windows/tray_icon.hpp"
#include "app/windows/welcome_window.hpp"
#include "core/log.hpp"

namespace tapdeck {

namespace {
constexpr const char* storePage = "https://apps.apple.com/search?term=Tapdeck";
}  // namespace

void openStorePage() {
  if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(storePage)))) {
    logger("app")->warn("no browser opened {}", storePage);
  }
}

DesktopShell::DesktopShell(AppModel& model, Actions actions)
    : model_(model), actions_(std::move(actions)) {
  if (TrayIcon::isAvailable()) {
    tray_ = std::make_unique<TrayIcon>(
        model_, TrayIcon::Actions{
                    .openMenu = [this](const QRect& anchor) { showMenu(anchor); },
                    .showWelcome = [this] { showWelcome(); },
                    .openStorePage = openStorePage,
                    .quit = actions_.quit,
                });
  } else {
    logger("app")->warn(
        "this desktop has no system tray: the welcome window opens the menu window instead");
    showWelcome();
  }
}

// Defined here because the members' unique_ptrs need the complete window types, which the header
// only declares.
DesktopShell::~DesktopShell() = default;

MenuWindow& DesktopShell::menu() {
  if (!menu_) {
    menu_ = std::make_unique<MenuWindow>(
        model_, MenuWindow::Actions{.openStorePage = openStorePage, .quit = actions_.quit});
  }
  return *menu_;
}

void DesktopShell::showMenu(const QRect& anchor) { menu().popUp(anchor); }

void DesktopShell::showWelcome() {
  if (!welcome_) {
    // hasTray() is read once, when the window is made. The constructor settles tray_ before it
    // calls this, so the answer is final. The menu opened from here gets an empty anchor, as there
    // is no icon to drop from.
    welcome_ = std::make_unique<WelcomeWindow>(
        model_, hasTray(),
        WelcomeWindow::Actions{.openStorePage = openStorePage,
                               .openMenu = [this] { showMenu(QRect()); }});
  }
  welcome_->showWelcome();
}

}  // namespace tapdeck
