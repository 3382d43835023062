/*
 * Puts pairing questions to a real message box and checks what the user sees and which answers
 * come back. A test presents a request with a recording callback, lets Qt's loop run, gives input
 * to the dialog and then compares the recorded answers; dialog() turning null marks the end of a
 * question. Two kinds of time are involved: Qt's loop runs on real time, while the guard against
 * early input follows one virtual clock shared by the tests, which moves only when a test advances
 * it. A QApplication must exist before these tests run.
 */
#include "app/windows/pairing_alert.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTranslator>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/windows/translations.hpp"
#include "core/uuid.hpp"
#include "core/virtual_clock.hpp"

namespace tapdeck {
namespace {

// Runs Qt's loop for a while, so that queued answers and deferred deletions happen.
void spinLoop(std::chrono::milliseconds duration = std::chrono::milliseconds(50)) {
  // Real time, because Qt's loop knows nothing of alertClock: spinning never brings an alert
  // closer to the end of its guard.
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // processEvents() leaves deferred deletions waiting, so they are delivered by hand; otherwise
  // dialogs released with deleteLater() would outlive the spin.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

PairingRequest request(std::string name, std::string code = "123456") {
  // The request's own callback does nothing: these tests record the answer passed to the callback
  // given to present().
  return PairingRequest(Uuid::random(), std::move(name), std::move(code), [](bool) {});
}

// What one question received: nothing yet, or its one answer (and how many came).
struct Answers {
  // Every call adds an entry, so comparing with a vector of one element checks the value and also
  // that no second answer came.
  std::vector<bool> given;
  PairingPresenter::Answer callback() {
    return [this](bool approved) { given.push_back(approved); };
  }
};

QLabel* codeLabel(QMessageBox* box) {
  return box->findChild<QLabel*>(QStringLiteral("pairingCode"));
}

void pressKey(QWidget* widget, Qt::Key key) {
  // The event goes straight to the widget, whether or not it has the focus. The release matters as
  // well as the press, because a button reacts to Space only when the key comes up.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// A left click in the middle of the widget, as the mouse makes it (not QAbstractButton::click).
void clickWithMouse(QWidget* widget) {
  const QPointF at = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  // The last button state describes the mouse after the event: the left button is down after the
  // press, and none is down after the release.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// The alerts' clock: it stands still unless a test moves it.
VirtualClock alertClock;

int visibleMessageBoxes() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // Only visible boxes count, so one that is closed but not yet deleted does not make a test
    // fail.
    if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) ++count;
  }
  return count;
}

TEST(PairingAlert, ShowsTheQuestionTheCodeAndAllowAsDefault) {
  PairingAlert alert(alertClock);
  Answers answers;
  alert.present(request("Anna’s iPhone", "042917"), answers.callback());
  QMessageBox* box = alert.dialog();
  ASSERT_NE(box, nullptr);
  // Gives Qt time to show and lay out the box; the sizes and positions checked below mean nothing
  // before that.
  spinLoop();

  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_EQ(box->windowTitle(), "Tapdeck");
  EXPECT_EQ(box->text(), "Allow “Anna’s iPhone” to control this computer?");
  EXPECT_EQ(box->informativeText(),
            "Check that your iPhone shows the same code. Only allow iPhones you own: a paired "
            "iPhone can move the pointer, type and open apps on this computer.");

  QLabel* code = codeLabel(box);
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->isVisible());
  // The six digits are shown in two groups of three, and the leading zero is kept.
  EXPECT_EQ(code->text(), "042 917");
  EXPECT_EQ(code->font().pointSize(), 34);
  EXPECT_EQ(code->font().weight(), QFont::DemiBold);
  // font() gives only what was asked for; QFontInfo tells which font was really found, so this
  // fails if a proportional one takes its place.
  EXPECT_TRUE(QFontInfo(code->font()).fixedPitch());
  EXPECT_GE(code->width(), 240);
  EXPECT_GE(code->height(), 44);
  // Between the texts and the buttons, as the original's accessory.
  const QWidget* buttons = box->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  EXPECT_LT(code->geometry().bottom(), buttons->geometry().top());

  // Return presses the default button; Escape and closing the window go to the escape button.
  // Swapping the two would let a careless Return or Escape do the opposite.
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), "Allow");
  ASSERT_NE(box->escapeButton(), nullptr);
  EXPECT_EQ(box->escapeButton()->text(), "Don’t Allow");
  EXPECT_TRUE(answers.given.empty());
}

TEST(PairingAlert, EveryWayOutAnswersOnceAndOnlyAllowSaysYes) {
  struct WayOut {
    const char* name;
    void (*take)(QMessageBox*);
    bool approved;
  };
  const WayOut waysOut[] = {
      {"Return", [](QMessageBox* box) { pressKey(box, Qt::Key_Return); }, true},
      {"click Allow", [](QMessageBox* box) { box->defaultButton()->click(); }, true},
      {"Escape", [](QMessageBox* box) { pressKey(box, Qt::Key_Escape); }, false},
      {"click Don’t Allow", [](QMessageBox* box) { box->escapeButton()->click(); }, false},
      {"close the window", [](QMessageBox* box) { box->close(); }, false},
  };
  for (const WayOut& wayOut : waysOut) {
    SCOPED_TRACE(wayOut.name);
    PairingAlert alert(alertClock);
    Answers answers;
    alert.present(request("Phone"), answers.callback());
    QMessageBox* box = alert.dialog();
    ASSERT_NE(box, nullptr);
    spinLoop();
    // Moves past the guard, since Return and Escape would otherwise be ignored and this test would
    // see no answer.
    alertClock.advance(pairingAnswerGuard);
    wayOut.take(box);
    spinLoop();
    EXPECT_EQ(answers.given, std::vector<bool>{wayOut.approved});
    EXPECT_EQ(alert.dialog(), nullptr);
    EXPECT_EQ(visibleMessageBoxes(), 0);
  }
}

// A Return typed for another window as the alert appears, or a click in its place, answers
// nothing; the same input a second later does.
TEST(PairingAlert, KeysAndClicksInTheFirstSecondAnswerNothing) {
  struct Input {
    const char* name;
    void (*give)(QMessageBox*);
    bool approved;  // once the guard has passed
  };
  const Input inputs[] = {
      {"Return on the dialog", [](QMessageBox* box) { pressKey(box, Qt::Key_Return); }, true},
      {"Enter on Allow", [](QMessageBox* box) { pressKey(box->defaultButton(), Qt::Key_Enter); },
       true},
      {"Space on Allow", [](QMessageBox* box) { pressKey(box->defaultButton(), Qt::Key_Space); },
       true},
      {"click on Allow", [](QMessageBox* box) { clickWithMouse(box->defaultButton()); }, true},
      {"Escape", [](QMessageBox* box) { pressKey(box, Qt::Key_Escape); }, false},
      {"click on Don’t Allow", [](QMessageBox* box) { clickWithMouse(box->escapeButton()); },
       false},
  };
  using std::chrono::milliseconds;
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    PairingAlert alert(alertClock);
    Answers answers;
    // Taken just before present(); as the clock stands still, this is also the moment from which
    // the alert counts its guard.
    const TimePoint shown = alertClock.now();
    alert.present(request("Stranger"), answers.callback());
    QMessageBox* box = alert.dialog();
    ASSERT_NE(box, nullptr);
    spinLoop();
    // The two ends of the guarded time: the moment of showing and one millisecond before it is
    // over. The same input exactly at shown + pairingAnswerGuard, below, must already count.
    for (const TimePoint early : {shown, shown + pairingAnswerGuard - milliseconds(1)}) {
      alertClock.advanceTo(early);
      input.give(box);
      spinLoop();
      EXPECT_TRUE(answers.given.empty());
      // Still up: the alert goes with any answer.
      ASSERT_EQ(alert.dialog(), box);
      EXPECT_TRUE(box->isVisible());
    }
    alertClock.advanceTo(shown + pairingAnswerGuard);
    input.give(box);
    spinLoop();
    // One answer in all, although the input was given three times: the early ones are dropped, not
    // kept for later.
    EXPECT_EQ(answers.given, std::vector<bool>{input.approved});
    EXPECT_EQ(alert.dialog(), nullptr);
  }
  // Only the alert is guarded: other windows take keys and clicks as ever.
  PairingAlert alert(alertClock);
  Answers answers;
  alert.present(request("Phone"), answers.callback());
  QPushButton other(QStringLiteral("Other"));
  int clicks = 0;
  QObject::connect(&other, &QPushButton::clicked, [&clicks] { ++clicks; });
  other.show();
  // The alert is still within its guard here, as the clock has not moved. The events are sent
  // directly to the button, so the modal alert does not keep them away.
  clickWithMouse(&other);
  pressKey(&other, Qt::Key_Space);
  // One click from the mouse and one from Space; a guard that covered the whole application would
  // leave this at 0.
  EXPECT_EQ(clicks, 2);
  alert.dismiss();
}

TEST(PairingAlert, AWithdrawnQuestionClosesWithoutAnAnswer) {
  PairingAlert alert(alertClock);
  Answers answers;
  alert.present(request("Phone"), answers.callback());
  spinLoop();
  alert.dismiss();
  spinLoop();
  EXPECT_EQ(alert.dialog(), nullptr);
  EXPECT_EQ(visibleMessageBoxes(), 0);
  EXPECT_TRUE(answers.given.empty());
  alert.dismiss();  // nothing open: nothing happens

  // The next question is shown as usual.
  Answers next;
  alert.present(request("Other"), next.callback());
  ASSERT_NE(alert.dialog(), nullptr);
  // click() sends no key or mouse event, so it answers although the clock has not moved since the
  // alert appeared. The answer arrives within the call, so no spin is needed before the check.
  alert.dialog()->defaultButton()->click();
  EXPECT_EQ(next.given, std::vector<bool>{true});
  EXPECT_TRUE(answers.given.empty());
}

TEST(PairingAlert, ASecondQuestionWhileOneIsUpIsRefusedInTheNextTurn) {
  PairingAlert alert(alertClock);
  Answers first, second;
  alert.present(request("First"), first.callback());
  QMessageBox* box = alert.dialog();
  alert.present(request("Second"), second.callback());
  // The refusal waits for the loop, so a caller does not find its callback running before
  // present() has returned.
  EXPECT_TRUE(second.given.empty()) << "answered within present()";
  spinLoop();
  EXPECT_EQ(second.given, std::vector<bool>{false});
  // The first stays up, unanswered, and still answers for itself.
  EXPECT_EQ(alert.dialog(), box);
  EXPECT_TRUE(box->text().contains("First"));
  EXPECT_TRUE(first.given.empty());
  box->defaultButton()->click();
  EXPECT_EQ(first.given, std::vector<bool>{true});
  EXPECT_EQ(second.given, std::vector<bool>{false});
}

TEST(PairingAlert, HostileNamesAreShownPlainOnOneLineAndBounded) {
  // 1,000 characters with distinct ends, so that the expected result shows both the start and the
  // end being kept. The shortened form has 60: A and 28 x, the ellipsis, then 29 x and Z.
  const std::string longName = "A" + std::string(998, 'x') + "Z";
  struct Case {
    const char* what;
    std::string name;
    QString shown;  // the whole name as the alert shows it
  };
  const Case cases[] = {
      {"markup", "<b>x</b>", "<b>x</b>"},
      {"right-to-left override", "evil\u202Eenohp", "evil\uFFFDenohp"},
      {"bidi isolate and mark", "a\u2067b\u200Fc", "a\uFFFDb\uFFFDc"},
      {"line break and bell", "one\ntwo\a", "one\uFFFDtwo\uFFFD"},
      {"C1 control", "x\u0085y\u009Bz", "x\uFFFDy\uFFFDz"},
      {"quotes", "\"Bob's\" “phone”", "\"Bob's\" “phone”"},
      {"1,000 characters", longName, "A" + QString(28, 'x') + "…" + QString(29, 'x') + "Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The name is checked by itself first and then inside the question, so a failure tells whether
    // the cleaning or the dialog is at fault.
    EXPECT_EQ(alertSafeName(c.name), c.shown);
    PairingAlert alert(alertClock);
    Answers answers;
    alert.present(request(c.name), answers.callback());
    QMessageBox* box = alert.dialog();
    ASSERT_NE(box, nullptr);
    // By default a message box guesses whether its text is rich text; with the format fixed, the
    // tags in a name stay visible characters.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Allow “" + c.shown + "” to control this computer?");
    alert.dismiss();
  }
  // Cut between code points, never inside a surrogate pair.
  const std::string emoji = "\U0001F600";
  std::string manyEmoji;
  for (int i = 0; i < 100; ++i) manyEmoji += emoji;
  const QString shown = alertSafeName(manyEmoji);
  // The limit counts code points, not UTF-16 units: each of these emoji takes two units, so a
  // limit on units would give a much shorter name. A whole emoji at both ends shows that no pair
  // was split.
  EXPECT_EQ(shown.toUcs4().size(), 60);
  EXPECT_TRUE(shown.startsWith(QString::fromUtf8(emoji.c_str())));
  EXPECT_TRUE(shown.endsWith(QString::fromUtf8(emoji.c_str())));
  // Invalid UTF-8 becomes U+FFFD rather than vanishing.
  EXPECT_EQ(alertSafeName("a\xFF"
                          "b"),
            "a\uFFFDb");
}

// German as the default locale; the translators installTranslations adds go again after.
class Translations : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Remembers the translators that were there already, so that TearDown removes only those the
    // test added. They are found as children of the application object.
    before_ = QCoreApplication::instance()->findChildren<QTranslator*>();
  }
  void TearDown() override {
    // findChildren() returns a list of its own, so deleting translators inside the loop does not
    // disturb the iteration.
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      if (before_.contains(translator)) continue;
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
    // The default locale is global to the process, so it is set to US English for the tests that
    // follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }

 private:
  QList<QTranslator*> before_;
};

TEST_F(Translations, TheAlertSpeaksGerman) {
  // No locale is passed, so the German default from SetUp decides the language.
  ASSERT_TRUE(installTranslations(*QCoreApplication::instance()));
  PairingAlert alert(alertClock);
  Answers answers;
  alert.present(request("<i>Annas iPhone</i>"), answers.callback());
  QMessageBox* box = alert.dialog();
  ASSERT_NE(box, nullptr);
  // The translation brings its own quotation marks and word order, and the tags in the name still
  // show as plain text.
  EXPECT_EQ(box->text(), "„<i>Annas iPhone</i>“ erlauben, diesen Computer zu steuern?");
  EXPECT_TRUE(box->informativeText().startsWith("Prüfe, ob dein iPhone denselben Code zeigt."))
      << box->informativeText().toStdString();
  EXPECT_EQ(box->defaultButton()->text(), "Erlauben");
  EXPECT_EQ(box->escapeButton()->text(), "Nicht erlauben");
  EXPECT_EQ(codeLabel(box)->text(), "123 456");
  alert.dismiss();
}

TEST_F(Translations, ALanguageWithoutATranslationKeepsEnglish) {
  // The locale passed here takes precedence over the German default, so the button below has to be
  // English rather than German.
  EXPECT_FALSE(installTranslations(*QCoreApplication::instance(), QLocale(QLocale::Swahili)));
  PairingAlert alert(alertClock);
  Answers answers;
  alert.present(request("Phone"), answers.callback());
  EXPECT_EQ(alert.dialog()->defaultButton()->text(), "Allow");
  alert.dismiss();
}

}  // namespace
}  // namespace tapdeck
