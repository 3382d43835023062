// The menu window's content as a function of the model's state, on Qt's offscreen platform.

#include "app/windows/menu_window.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <functional>

#include "app/host_texts.hpp"
#include "app/windows/elided_label.hpp"
#include "app/windows/phone_row.hpp"
#include "app/windows/status_dot.hpp"
#include "app/windows/window_style.hpp"
#include "app/windows/window_text.hpp"
#include "window_fixture.hpp"

namespace tapdeck::testing {
namespace {

// window_ is a member of this derived fixture, so at the end of a test it is destroyed before the
// members of WindowTest are.
class MenuWindowTest : public WindowTest {
 protected:
  // Starts the model and opens the window on it, as a click on the tray icon would.
  MenuWindow& openMenu() {
    startModel();
    window_ = std::make_unique<MenuWindow>(model(), MenuWindow::Actions{});
    window_->popUp(QRect());
    return *window_;
  }
  QString status() const { return child<ElidedLabel>(*window_, "status").fullText(); }
  bool shows(const char* name) const {
    // Visibility is judged relative to the window, so a section counts as shown when nothing
    // between it and the window hides it, even if the window itself is not on screen.
    return child<QWidget>(*window_, name).isVisibleTo(window_.get());
  }
  QStringList names(const char* rows) const {
    QStringList shown;
    // fullText() is the name before it is shortened to fit, so these comparisons do not depend on
    // fonts or widths.
    for (auto* row : children<PhoneRow>(*window_, rows)) shown << row->nameLabel().fullText();
    return shown;
  }

  std::unique_ptr<MenuWindow> window_;
};

TEST_F(MenuWindowTest, HeaderAndSectionsFollowTheServerAndThePhones) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString status;
    bool connectedDot;
    QStringList connected;  // empty: no "Connected" section
    bool failure;
  };
  TestPeer anna("Anna"), ben("Ben");
  const Case cases[] = {
      {"waiting", [] {}, "Waiting for your iPhone…", false, {}, false},
      {"failed listener",
       [this] {
         // latest() is looked up when the case runs, not when the table is built, because each
         // round starts the model anew. The queue must then run before the failure can be checked.
         listeners_->latest()->fail(std::make_error_code(std::errc::network_down));
         clock_.runUntilIdle();
       },
       "Not visible on the network",
       false,
       {},
       true},
      {"two phones",
       [&] {
         connect(anna);
         connect(ben);
       },
       "Connected to 2 devices",
       true,
       {"Anna", "Ben"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window opens before the case is arranged, so each case checks that an open window
    // follows a change, not just that a new one is filled correctly.
    openMenu();
    c.arrange();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(status(), QString::fromStdString(model().statusText())) << "the model's wording";
    const QColor dot = child<StatusDot>(*window_, "statusDot").color();
    EXPECT_EQ(dot == successColor, c.connectedDot);
    if (!c.connectedDot) {
      EXPECT_NEAR(dot.alphaF(), 0.4, 0.01);
    }
    EXPECT_EQ(shows("connectedSection"), !c.connected.isEmpty());
    EXPECT_EQ(names("connectedPhone"), c.connected);
    EXPECT_EQ(shows("listenerFailure"), c.failure);
    if (c.failure) {
      const auto& label = child<QLabel>(*window_, "listenerFailure");
      // The wording of a system error varies between platforms, so the expected text is taken from
      // the model's state. It must not be empty, or the check of the ending would only look for a
      // pair of brackets.
      const QString error = QString::fromStdString(model().serverState().error);
      ASSERT_FALSE(error.isEmpty());
      EXPECT_TRUE(label.text().endsWith("(" + error + ")")) << label.text().toStdString();
      EXPECT_EQ(label.palette().color(QPalette::WindowText), warningColor);
    }
    // The window refers to the model, so it goes first; the next round then starts from a fresh
    // model with no phones left over.
    window_.reset();
    stopModel();
  }
}

// A connected phone that the user removes leaves "Paired iPhones" at once and "Connected" once
// its session has closed; one that is only disconnected stays paired.
TEST_F(MenuWindowTest, DisconnectAndRemoveActOnTheirOwnPhone) {
  openMenu();
  EXPECT_TRUE(shows("noPairedPhones"));
  // The phone is paired before it connects, since pair() supplies an argument of resumingPhone().
  // Each phone therefore ends up in both lists.
  auto anna = resumingPhone("anna-id", "Anna", pair("anna-id", "Anna"));
  auto ben = resumingPhone("ben-id", "Ben", pair("ben-id", "Ben"));
  clock_.runUntilIdle();
  ASSERT_EQ(names("connectedPhone"), (QStringList{"Anna", "Ben"}));
  ASSERT_EQ(names("pairedPhone"), (QStringList{"Anna", "Ben"}));
  EXPECT_FALSE(shows("noPairedPhones"));

  // Row 0 is Anna, as the order asserted above guarantees; in the same way row 1 of the paired
  // list below is Ben.
  children<PhoneRow>(*window_, "connectedPhone")[0]->findChild<QPushButton*>("disconnect")->click();
  clock_.runUntilIdle();
  EXPECT_TRUE(anna->record().closed);
  EXPECT_EQ(names("connectedPhone"), QStringList{"Ben"});
  EXPECT_EQ(names("pairedPhone"), (QStringList{"Anna", "Ben"}));

  auto* remove = children<PhoneRow>(*window_, "pairedPhone")[1]->findChild<QToolButton*>("remove");
  EXPECT_EQ(remove->toolTip(), "Remove this iPhone. It will have to pair again.");
  remove->click();
  // The queue has not run since the click, so this shows that the paired list changes within the
  // click itself, while closing the session takes a turn of the queue.
  EXPECT_EQ(names("pairedPhone"), QStringList{"Anna"});
  EXPECT_EQ(names("connectedPhone"), QStringList{"Ben"}) << "until the session has closed";
  clock_.runUntilIdle();
  EXPECT_TRUE(ben->record().closed);
  EXPECT_FALSE(shows("connectedSection"));
  // With the secret gone from the store too, the removal is more than a change in the list.
  EXPECT_FALSE(model().store().secret("ben-id"));
}

TEST_F(MenuWindowTest, PermissionCardGoesWithinOnePollOnceTrustIsGranted) {
  // Trust is withdrawn before openMenu() starts the model, so the card has to be there from the
  // start rather than appear on a later poll.
  fake_.accessibility->setTrusted(false);
  fake_.accessibility->setProblem(InputAccessProblem::waylandSession);
  openMenu();
  ASSERT_TRUE(shows("permissionCard"));
  EXPECT_EQ(child<QLabel>(*window_, "detail").text(),
            translated(texts::accessibilityCardDetail(InputAccessProblem::waylandSession)));

  child<QPushButton>(*window_, "openSettings").click();
  EXPECT_EQ(fake_.accessibility->requestCalls(), 1);
  EXPECT_EQ(fake_.accessibility->openSettingsCalls(), 1);
  // The click asks for access and opens the settings, but grants nothing, so the card has to stay.
  EXPECT_TRUE(shows("permissionCard"));

  fake_.accessibility->setTrusted(true);
  // Exactly one interval: the model learns of the new trust by polling, and a single poll must be
  // enough to hide the card.
  clock_.advance(AppModel::trustPollInterval);
  EXPECT_FALSE(shows("permissionCard"));
}

TEST_F(MenuWindowTest, SwitchesAndTheModelFollowEachOther) {
  openMenu();
  struct Case {
    const char* box;
    std::function<bool()> stored;  // the setting where it is kept
    std::function<void(AppModel&, bool)> set;
  };
  const Case cases[] = {
      {"allowPairing", [this] { return fake_.defaults->boolForKey(AppModel::allowPairingKey); },
       [](AppModel& m, bool on) { m.setAllowPairing(on); }},
      {"allowPowerActions",
       [this] { return fake_.defaults->boolForKey(AppModel::allowPowerActionsKey); },
       [](AppModel& m, bool on) { m.setAllowPowerActions(on); }},
      {"launchAtLogin", [this] { return fake_.loginItem->status() == LoginItemStatus::enabled; },
       [](AppModel& m, bool on) { m.setLaunchAtLogin(on); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    auto& box = child<QCheckBox>(*window_, c.box);
    ASSERT_TRUE(box.isChecked()) << "on after the first launch";
    // One round trip per switch: the click turns the box off and the stored setting must follow;
    // then the model turns the setting on and the box must follow, without a click.
    box.click();
    EXPECT_FALSE(c.stored());
    c.set(model(), true);
    EXPECT_TRUE(box.isChecked());
    EXPECT_TRUE(c.stored());
  }
}

// Names come from the phones: whatever they hold, they show as one line of plain text that
// fits the row, in every place a name appears.
TEST_F(MenuWindowTest, HostileNamesShowAsPlainElidedText) {
  const std::string names[] = {
      "<b>x</b>",
      "evil\u202egnp.exe\u2066",
      "two\nlines\tand\x01\x7f\u0085",
      std::string(1000, 'W'),
  };
  openMenu();
  std::vector<TestPeer> phones;
  for (const auto& name : names) {
    phones.emplace_back(name, name + "-id");
    connect(phones.back());
    pair(name + "-id", name);
  }
  QList<ElidedLabel*> labels;
  for (const char* rows : {"connectedPhone", "pairedPhone"}) {
    for (auto* row : children<PhoneRow>(*window_, rows)) labels << &row->nameLabel();
  }
  // Four names in two lists make eight labels. The connected rows come first, in the order of
  // names, so labels[0] is the markup and labels[3] the 1,000 letters.
  ASSERT_EQ(labels.size(), 8);

  const auto isDisruptive = [](QChar c) {
    // The line and paragraph separators have Unicode categories of their own, so the tests for
    // control and format characters would let them through.
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
  };
  for (ElidedLabel* label : labels) {
    SCOPED_TRACE(label->fullText().left(40).toStdString());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(std::none_of(label->fullText().begin(), label->fullText().end(), isDisruptive));
    const QRect inWindow(label->mapTo(window_.get(), QPoint(0, 0)), label->size());
    EXPECT_GT(inWindow.width(), 0);
    // Leaves a margin on the right: in the 320 pixel window a label may reach x = 306 at most.
    EXPECT_LE(inWindow.right(), window_->width() - 14);
    // text() is what the label really draws, so it is the shortened string that has to fit, not
    // fullText().
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
  }
  EXPECT_EQ(window_->width(), 320);
  EXPECT_EQ(labels[0]->text(), "<b>x</b>");
  EXPECT_TRUE(labels[3]->text().endsWith(QChar(0x2026))) << "the long name is elided";
  EXPECT_NE(labels[3]->text(), labels[3]->fullText());

  // One phone connected: the status line carries its name, the same way.
  for (const auto& phone : phones) model().serverDidDisconnect(server(), phone.peer);
  connect(phones[1]);
  const auto& status = child<ElidedLabel>(*window_, "status");
  EXPECT_EQ(status.textFormat(), Qt::PlainText);
  // Each of the two direction controls, U+202E and U+2066, is replaced by one U+FFFD, and the
  // letters between them keep their order.
  EXPECT_EQ(status.fullText(), QString::fromUtf8("Connected to evil\ufffdgnp.exe\ufffd"));
}

// Like a menu: it goes away as soon as the user turns to another window.
TEST_F(MenuWindowTest, ClosesWhenAnotherWindowIsActivated) {
  openMenu();
  // Activation reaches the window through Qt's event loop. Unless the window is active first, its
  // closing below would not show that losing activation was the cause.
  QCoreApplication::processEvents();
  ASSERT_TRUE(window_->isVisible());
  ASSERT_TRUE(window_->isActiveWindow());
  QWidget other;
  other.show();
  other.activateWindow();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->isVisible());
  // A real rectangle this time, 24 by 24 pixels, in the place of the tray icon. The same window
  // object is used again, so closing must not have destroyed it.
  window_->popUp(QRect(100, 0, 24, 24));
  QCoreApplication::processEvents();
  EXPECT_TRUE(window_->isVisible()) << "and comes back on the next click";
}

}  // namespace
}  // namespace tapdeck::testing
