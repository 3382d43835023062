// The welcome window's checklist as a function of the model's state, and its one window per
// process, on Qt's offscreen platform.

#include "app/windows/welcome_window.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/windows/step_row.hpp"
#include "window_fixture.hpp"

namespace tapdeck::testing {
namespace {

class WelcomeWindowTest : public WindowTest {
 protected:
  // A test that opens a second window must first reset window_ and stop the model, as the tests
  // below do.
  WelcomeWindow& openWelcome(bool trayAvailable = true) {
    startModel();
    window_ = std::make_unique<WelcomeWindow>(
        model(), trayAvailable,
        WelcomeWindow::Actions{.openStorePage = [this] { ++storeOpened_; },
                               .openMenu = [this] { ++menuOpened_; }});
    window_->showWelcome();
    return *window_;
  }
  // Goes through the row because the label's name, "badge", is the same in each step.
  QString badge(const char* step) const {
    return child<StepRow>(*window_, step).findChild<QLabel*>("badge")->text();
  }
  // Asks whether the widget would show if the window did, so the answer does not depend on the
  // window being on screen.
  bool shows(const char* name) const {
    return child<QWidget>(*window_, name).isVisibleTo(window_.get());
  }

  std::unique_ptr<WelcomeWindow> window_;
  int storeOpened_ = 0;
  int menuOpened_ = 0;
};

const QString tick = QString(QChar(0x2713));

TEST_F(WelcomeWindowTest, StepsTickLiveAndOfferTheirActionOnlyUntilDone) {
  struct Case {
    const char* name;
    bool trustedAtStart;
  };
  for (const Case c : {Case{"trust already granted", true}, Case{"trust granted here", false}}) {
    SCOPED_TRACE(c.name);
    fake_.accessibility->setTrusted(c.trustedAtStart);
    fake_.accessibility->setGrantOnRequest(true);
    openWelcome();
    EXPECT_EQ(badge("step1"), c.trustedAtStart ? tick : "1");
    EXPECT_EQ(shows("openSettings"), !c.trustedAtStart);
    if (!c.trustedAtStart) {
      // The fake grants trust on request, so this click alone must turn "1" into the tick and hide
      // the button, with no reopening.
      child<QPushButton>(*window_, "openSettings").click();
      EXPECT_EQ(badge("step1"), tick);
      EXPECT_FALSE(shows("openSettings"));
    }

    EXPECT_EQ(badge("step2"), "2") << "never done";
    child<QPushButton>(*window_, "appStore").click();
    EXPECT_EQ(storeOpened_, 1);

    EXPECT_EQ(badge("step3"), "3");
    pair("anna-id", "Anna");
    EXPECT_EQ(badge("step3"), tick);

    // The window goes before the model it was built on. The count is cleared because each case
    // expects exactly one click, and a new fake platform drops the trust this case set.
    window_.reset();
    stopModel();
    storeOpened_ = 0;
    fake_ = makeFakePlatform();
  }
}

// Closing, by the close button, "Done" or Return, hides the one window; showing it again
// brings back the same object where the user left it, with what changed meanwhile.
TEST_F(WelcomeWindowTest, ClosingHidesTheSameWindowThatShowingBringsBack) {
  openWelcome();
  // Turns null if the window is deleted, which tells a hidden window from a destroyed one.
  QPointer<WelcomeWindow> watch = window_.get();
  ASSERT_TRUE(window_->isVisible());
  const QPoint placed = window_->pos();

  const std::function<void()> closings[] = {
      [&] { window_->close(); },
      [&] { child<QPushButton>(*window_, "done").click(); },
      [&] {
        // From a button that has the focus: Return is the window's, not the button's.
        auto& store = child<QPushButton>(*window_, "appStore");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&store, &press);
      },
  };
  for (std::size_t i = 0; i < std::size(closings); ++i) {
    SCOPED_TRACE(i);
    closings[i]();
    QCoreApplication::processEvents();
    ASSERT_TRUE(watch) << "never deleted";
    EXPECT_FALSE(window_->isVisible());
    // Moved while hidden, so a window that centred itself again on showing would miss the expected
    // position.
    window_->move(placed + QPoint(10, 10));
    window_->showWelcome();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->pos(), placed + QPoint(10, 10)) << "centred only the first time";
    window_->move(placed);
  }
  // The store button received the Return key but must not have been pressed by it.
  EXPECT_EQ(storeOpened_, 0);

  // The pairing arrives while the window is hidden, so showing it must bring the checklist up to
  // date.
  window_->close();
  pair("anna-id", "Anna");
  window_->showWelcome();
  EXPECT_EQ(badge("step3"), tick);
}

TEST_F(WelcomeWindowTest, WithoutATrayItOffersTheMenu) {
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    openWelcome(tray);
    // Uses findChild directly because a missing widget is an expected result here, while child()
    // would fail the test.
    EXPECT_EQ(window_->findChild<QLabel*>("noTray") != nullptr, !tray);
    auto* openMenu = window_->findChild<QPushButton*>("openMenu");
    ASSERT_EQ(openMenu != nullptr, !tray);
    if (openMenu) {
      EXPECT_TRUE(openMenu->isVisible());
      openMenu->click();
      // Still 1 after both passes, since only the one without a tray has the button.
      EXPECT_EQ(menuOpened_, 1);
    }
    window_.reset();
    stopModel();
  }
}

}  // namespace
}  // namespace tapdeck::testing
