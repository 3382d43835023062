#include "app/windows/pairing_alert.hpp"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "app/host_texts.hpp"
#include "app/windows/window_text.hpp"

namespace tapdeck {
namespace {

QFont codeFont() {
  // Digits of one width, so that "111 111" and "888 888" take the same place.
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setFeature(QFont::Tag("tnum"), 1);
#else
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
#endif
  font.setPointSize(34);
  font.setWeight(QFont::DemiBold);
  return font;
}

QLabel* makeCodeLabel(const std::string& code, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(formattedPairingCode(code)), parent);
  label->setObjectName(QStringLiteral("pairingCode"));
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(codeFont());
  // At least the original 240 × 44 points; a larger font or scale may need more.
  label->setMinimumSize(240, 44);
  return label;
}

// QMessageBox has no place for an extra widget: the code goes into its grid in the row of
// the buttons, which move one row down.
void addAboveButtons(QMessageBox& box, QLabel* label) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* buttons = box.findChild<QDialogButtonBox*>();
  const int index = grid != nullptr && buttons != nullptr ? grid->indexOf(buttons) : -1;
  if (index < 0) {
    // A layout unlike Qt's own: the code still shows, at the end.
    box.layout()->addWidget(label);
    return;
  }
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
  grid->removeWidget(buttons);
  grid->addWidget(label, row, column, 1, columnSpan, Qt::AlignHCenter);
  grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}

// Swallows the keys, clicks and touches meant for the dialog or its buttons until a moment
// has passed. Installed on the application, so that it sees the events whichever child has
// the focus; it goes with the dialog, its parent.
class EarlyInputFilter final : public QObject {
 public:
  EarlyInputFilter(QWidget* dialog, const Clock& clock, TimePoint until)
      : QObject(dialog), dialog_(dialog), clock_(clock), until_(until) {
    QCoreApplication::instance()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || (widget != dialog_ && !dialog_->isAncestorOf(widget))) return false;
    return clock_.now() < until_;
  }

 private:
  QWidget* const dialog_;
  const Clock& clock_;
  const TimePoint until_;
};

}  // namespace

QString alertSafeName(const std::string& name, int maxCharacters) {
  // Counted in code points rather than graphemes: a base letter under a thousand combining
  // marks is one grapheme, and must be cut too.
  QList<uint> points = displayedName(name).toUcs4();
  if (maxCharacters > 0 && points.size() > maxCharacters) {
    const qsizetype head = (maxCharacters - 1) / 2;
    const qsizetype tail = maxCharacters - 1 - head;
    QList<uint> elided = points.first(head);
    elided.append(0x2026);
    elided.append(points.last(tail));
    points = std::move(elided);
  }
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size());
}

PairingAlert::PairingAlert(const Clock& clock) : clock_(clock) {}

PairingAlert::~PairingAlert() {
  // Gone with its owner, unanswered: the handshake's timeout ends the phone's wait.
  if (QMessageBox* box = std::exchange(dialog_, nullptr)) delete box;
}

QMessageBox* PairingAlert::dialog() const { return dialog_.data(); }

void PairingAlert::present(const PairingRequest& request, Answer answer) {
  if (dialog_) {
    // Refused at once, yet in a later turn of the loop, as every answer.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer = std::move(answer)] { answer(false); },
        Qt::QueuedConnection);
    return;
  }
  auto* box = new QMessageBox(
      QMessageBox::Warning, QCoreApplication::translate("tapdeck::PairingAlert", "Tapdeck"),
      translated(texts::pairingMessageTemplate).arg(alertSafeName(request.deviceName())));
  // The name is the phone's to choose: never markup.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(translated(texts::pairingInformative));
  QPushButton* allow = box->addButton(QCoreApplication::translate("tapdeck::PairingAlert", "Allow"),
                                      QMessageBox::AcceptRole);
  QPushButton* refuse = box->addButton(
      QCoreApplication::translate("tapdeck::PairingAlert", "Don’t Allow"), QMessageBox::RejectRole);
  box->setDefaultButton(allow);
  box->setEscapeButton(refuse);
  addAboveButtons(*box, makeCodeLabel(request.code(), box));
  // Modal for the user, but Qt's loop (and so the main queue) keeps running: no exec().
  box->setWindowModality(Qt::ApplicationModal);
  // Every way out (a button, Return, Escape, the window's close button) ends in finished;
  // only "Allow" is a yes.
  QObject::connect(box, &QDialog::finished, box, [this, box, allow] {
    if (dialog_ == box) finish(box->clickedButton() == allow);
  });
  dialog_ = box;
  answer_ = std::move(answer);
  new EarlyInputFilter(box, clock_, clock_.now() + pairingAnswerGuard);
  box->show();
  // The host is a tray program and rarely the active one.
  box->raise();
  box->activateWindow();
}

void PairingAlert::dismiss() {
  QMessageBox* box = std::exchange(dialog_, nullptr);
  if (box == nullptr) return;
  answer_ = nullptr;
  box->hide();
  box->deleteLater();
}

void PairingAlert::finish(bool approved) {
  QMessageBox* box = std::exchange(dialog_, nullptr);
  Answer answer = std::exchange(answer_, nullptr);
  if (box != nullptr) box->deleteLater();
  if (answer) answer(approved);
}

}  // namespace tapdeck
