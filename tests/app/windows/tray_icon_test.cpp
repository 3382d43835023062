// The tray icon as a function of the model's state, and its context menu's actions, on Qt's
// offscreen platform (which has no tray: the icon object exists all the same).

#include "app/windows/tray_icon.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "window_fixture.hpp"

namespace tapdeck::testing {
namespace {

class TrayIconTest : public WindowTest {
 protected:
  TrayIcon& openTray() {
    startModel();
    tray_ = std::make_unique<TrayIcon>(
        model(), TrayIcon::Actions{.openMenu = [this](const QRect&) { ++menuOpened_; },
                                   .showWelcome = {},
                                   .openStorePage = {},
                                   .quit = [this] { ++quits_; }});
    return *tray_;
  }
  QAction& action(const QString& text) {
    for (QAction* candidate : tray_->contextMenu().actions()) {
      if (candidate->text() == text) return *candidate;
    }
    ADD_FAILURE() << "no action " << text.toStdString();
    throw std::runtime_error("no action");
  }

  std::unique_ptr<TrayIcon> tray_;
  int menuOpened_ = 0;
  int quits_ = 0;
};

TEST_F(TrayIconTest, TheIconAndTooltipFollowTheConnectedPhones) {
  TrayIcon& tray = openTray();
  EXPECT_FALSE(tray.showsConnected());
  EXPECT_FALSE(tray.systemTrayIcon().icon().isNull()) << "the bundled picture stands in";
  EXPECT_TRUE(tray.systemTrayIcon().toolTip().contains("Waiting for your iPhone"));

  TestPeer phone("Anna <b>x</b>");
  connect(phone);
  EXPECT_TRUE(tray.showsConnected());
  EXPECT_FALSE(tray.systemTrayIcon().icon().isNull());
  // Shown as the name it is: the tooltip is markup made from plain text.
  EXPECT_TRUE(tray.systemTrayIcon().toolTip().contains("Anna &lt;b&gt;x&lt;/b&gt;"))
      << tray.systemTrayIcon().toolTip().toStdString();

  disconnect(phone);
  EXPECT_FALSE(tray.showsConnected());
}

TEST_F(TrayIconTest, TheContextMenuSwitchesSettingsOpensTheMenuAndQuits) {
  openTray();
  QAction& pairing = action("Allow new iPhones to pair");
  EXPECT_TRUE(pairing.isChecked());
  pairing.trigger();
  EXPECT_FALSE(model().allowPairing());
  model().setAllowPowerActions(false);
  EXPECT_FALSE(action("Allow restart, shut down and log out").isChecked());

  action("Open Tapdeck Menu").trigger();
  EXPECT_EQ(menuOpened_, 1);
  QAction& quit = action("Quit Tapdeck");
  EXPECT_EQ(quit.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit.trigger();
  EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace tapdeck::testing
