/*
 * Lays out the introduction, the three-step checklist and the buttons in the constructor;
 * afterwards only the marks of steps one and three and the window's height change. The model's
 * observer calls refresh() for the two fields those marks depend on. Step two has no state in the
 * model to follow, so its row just offers the store button. showWelcome() places the window once
 * and brings it to the front, while Done and Return close it, which only hides it.
 */
#include "app/windows/welcome_window.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "app/app_model.hpp"
#include "app/host_texts.hpp"
#include "app/windows/app_icons.hpp"
#include "app/windows/step_row.hpp"
#include "app/windows/window_style.hpp"
#include "app/windows/window_text.hpp"

namespace tapdeck {
namespace {

// The checklist's rounded, faintly tinted background.
class ChecklistPanel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Reading the palette at each paint lets the tint follow a change of the desktop's colours. At
    // an alpha of 0.25 the window's background still shows through.
    QColor tint = palette().color(QPalette::Mid);
    tint.setAlphaF(0.25f);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

// The button is made without a parent, so the caller must put it in a widget that will own it. An
// empty action gives a button that does nothing when clicked.
QPushButton* button(const QString& text, const char* objectName, std::function<void()> action) {
  auto* made = new QPushButton(text);
  made->setObjectName(QString::fromLatin1(objectName));
  QObject::connect(made, &QPushButton::clicked, made, [action = std::move(action)] {
    if (action) action();
  });
  return made;
}

}  // namespace

WelcomeWindow::WelcomeWindow(AppModel& model, bool trayAvailable, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("welcomeWindow"));
  setWindowTitle(tr("Welcome to Tapdeck"));
  setWindowIcon(applicationIcon());
  // The fixed width is what fitHeight() measures the wrapped texts against: with margins of 28 on
  // both sides, 460 leaves 404 for the content.
  setFixedWidth(460);
  // Closing hides: the process keeps this one window and shows it again.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(18);

  auto* icon = new QLabel(this);
  icon->setPixmap(applicationIcon().pixmap(88, 88));
  icon->setFixedSize(88, 88);
  column->addWidget(icon, 0, Qt::AlignHCenter);

  auto* title = new QLabel(tr("Welcome to Tapdeck"), this);
  title->setTextFormat(Qt::PlainText);
  title->setFont(scaledFont(*title, 6, QFont::Bold));
  column->addWidget(title, 0, Qt::AlignHCenter);

  // Rich text only for the inline picture; the words are escaped, and no name from outside
  // ever appears here.
  registerBundledPictures();
  auto* intro = new QLabel(this);
  intro->setObjectName(QStringLiteral("intro"));
  intro->setTextFormat(Qt::RichText);
  intro->setWordWrap(true);
  intro->setAlignment(Qt::AlignHCenter);
  // The picture and the full stop are appended to the text, so each translation has to read on
  // into them.
  intro->setText(translated(texts::welcomeIntro).toHtmlEscaped() +
                 QStringLiteral("<img src=\":/tapdeck/icons/keyboard-inline.svg\" width=\"16\" "
                                "height=\"16\" style=\"vertical-align: middle\">."));
  setTextColor(*intro, secondaryColor(*intro));
  column->addWidget(intro);

  auto* checklist = new ChecklistPanel(this);
  auto* steps = new QVBoxLayout(checklist);
  steps->setContentsMargins(16, 16, 16, 16);
  steps->setSpacing(14);
  accessibilityStep_ = new StepRow(
      1, tr("Allow Accessibility access"), tr("So Tapdeck can move the pointer and type."),
      button(tr("Open Settings"), "openSettings", [this] { model_.requestAccessibility(); }),
      checklist);
  accessibilityStep_->setObjectName(QStringLiteral("step1"));
  // The callback is copied into the button here. Nothing calls setDone() on this row, since the
  // model is not asked whether the app is installed.
  appStep_ = new StepRow(2, tr("Get Tapdeck on your iPhone"),
                         tr("Both devices need to be on the same Wi-Fi network."),
                         button(tr("App Store"), "appStore", actions_.openStorePage), checklist);
  appStep_->setObjectName(QStringLiteral("step2"));
  // This row has no button; its mark comes from the model's list of paired devices.
  pairStep_ = new StepRow(3, tr("Pair your iPhone"), translated(texts::welcomePairDetail), nullptr,
                          checklist);
  pairStep_->setObjectName(QStringLiteral("step3"));
  steps->addWidget(accessibilityStep_);
  steps->addWidget(appStep_);
  steps->addWidget(pairStep_);
  column->addWidget(checklist);

  if (!trayAvailable) {
    // Without a tray there is no icon to click: this is the user's way to the menu.
    auto* noTray = new QLabel(
        tr("No system tray was found on this desktop, so Tapdeck shows no icon there."), this);
    noTray->setObjectName(QStringLiteral("noTray"));
    noTray->setTextFormat(Qt::PlainText);
    noTray->setWordWrap(true);
    noTray->setAlignment(Qt::AlignHCenter);
    column->addWidget(noTray);
    auto* openMenu = button(tr("Open Tapdeck Menu"), "openMenu", actions_.openMenu);
    openMenu->setParent(this);
    column->addWidget(openMenu, 0, Qt::AlignHCenter);
  }

  auto* done = button(tr("Done"), "done", [this] { close(); });
  done->setParent(this);
  done->setDefault(true);
  done->setMinimumWidth(120);
  column->addWidget(done, 0, Qt::AlignHCenter);

  // Other fields change nothing in this window, so they do not cause the height to be fitted
  // again. The observer reports changes only, hence the refresh() below for the state at the
  // start.
  observation_ = model_.observe([this](AppModel::Field field) {
    if (field == AppModel::Field::isTrusted || field == AppModel::Field::pairedDevices) refresh();
  });
  refresh();
}

WelcomeWindow::~WelcomeWindow() = default;

void WelcomeWindow::refresh() {
  accessibilityStep_->setDone(model_.isTrusted());
  pairStep_->setDone(!model_.pairedDevices().empty());
  // Fitted last, so that the height takes in whatever setDone() changed in the rows.
  fitHeight(*this);
}

void WelcomeWindow::showWelcome() {
  if (!placed_) {
    placed_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      // The constructor's refresh() has already fitted the height, so rect() has the size to
      // centre. For example, a window of 460 by 600 in an available area of 1920 by 1040 at the
      // origin goes to (730, 220). The available area leaves out the desktop's panels.
      QRect frame = rect();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // show() does nothing for a window that is already visible, perhaps behind others; raise() and
  // activateWindow() cover that case.
  show();
  raise();
  activateWindow();
}

// A default button answers Return by itself only in a QDialog. This is a plain QWidget, so the key
// is handled here, for the main key and the keypad's alike.
void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tapdeck
