/*
 * Shows the model's state in a small frameless window and passes the user's clicks back to the
 * model. The constructor builds the fixed parts once, then subscribes to the model; after that
 * each change arrives in follow(), which updates what shows that field and refits the height.
 * Phone rows are discarded and rebuilt from the model's lists, while the labels and switches are
 * updated in place. popUp() refreshes before it positions the window, because the position depends
 * on the height.
 */
#include "app/windows/menu_window.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_model.hpp"
#include "app/host_texts.hpp"
#include "app/windows/app_icons.hpp"
#include "app/windows/elided_label.hpp"
#include "app/windows/menu_placement.hpp"
#include "app/windows/permission_card.hpp"
#include "app/windows/phone_row.hpp"
#include "app/windows/section_header.hpp"
#include "app/windows/status_dot.hpp"
#include "app/windows/window_style.hpp"
#include "app/windows/window_text.hpp"

namespace tapdeck {
namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Takes every row out of a list at once. The rows go later, since the click that caused the
// change may still be running in one of their buttons.
void clearRows(QVBoxLayout& rows) {
  // takeAt() gives null once the layout is empty, which ends the loop. It hands over the layout
  // item but not the widget inside, so the two are disposed of separately.
  while (QLayoutItem* item = rows.takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      // Detached at once, so the old row is no longer a child of its section while it waits for
      // the event loop to delete it. Without a parent, only deleteLater() frees it.
      row->setParent(nullptr);
      row->deleteLater();
    }
    delete item;
  }
}

// A list under its heading, with note (if any) between the two; rows is where the list's rows
// go.
QWidget* section(const QString& title, const QString& objectName, QVBoxLayout*& rows,
                 QWidget* note = nullptr) {
  // Made without a parent: the caller's addWidget() gives it to the window. The note becomes a
  // child of this widget in the same way, and refreshPaired() relies on that to find the section
  // again.
  auto* widget = new QWidget;
  widget->setObjectName(objectName);
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(new SectionHeader(title, widget));
  if (note != nullptr) column->addWidget(note);
  rows = new QVBoxLayout;
  rows->setSpacing(6);
  column->addLayout(rows);
  return widget;
}

}  // namespace

MenuWindow::MenuWindow(AppModel& model, Actions actions, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      model_(model),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("menuWindow"));
  setWindowTitle(tr("Tapdeck"));
  // Only the width is fixed here; follow() fits the height to the visible parts.
  setFixedWidth(320);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(12);

  buildHeader(*column);

  card_ = new PermissionCard(
      tr("Accessibility access needed"), tr("Open Accessibility Settings"),
      [this] { model_.requestAccessibility(); }, this);
  card_->setObjectName(QStringLiteral("permissionCard"));
  column->addWidget(card_);

  // The failure's symbol and text; the row shows only while the listener is down.
  auto* failureRow = new QWidget(this);
  auto* failureLayout = new QHBoxLayout(failureRow);
  failureLayout->setContentsMargins(0, 0, 0, 0);
  failureLayout->setSpacing(6);
  const QIcon failureIcon = symbolIcon(Symbol::listenerFailed);
  // This symbol has no bundled picture, so a theme without it yields a null icon. The text then
  // stands alone, with no empty label and spacing before it.
  if (!failureIcon.isNull()) {
    auto* symbol = new QLabel(failureRow);
    symbol->setPixmap(failureIcon.pixmap(16, 16));
    failureLayout->addWidget(symbol, 0, Qt::AlignTop);
  }
  failure_ = new QLabel(failureRow);
  makeSmallPrint(*failure_, QStringLiteral("listenerFailure"), warningColor);
  failureLayout->addWidget(failure_, 1);
  column->addWidget(failureRow);

  connected_ = section(tr("Connected"), QStringLiteral("connectedSection"), connectedRows_);
  column->addWidget(connected_);

  noPairedPhones_ = new QLabel(translated(texts::noPairedPhones));
  makeSmallPrint(*noPairedPhones_, QStringLiteral("noPairedPhones"));
  column->addWidget(
      section(tr("Paired iPhones"), QStringLiteral("pairedSection"), pairedRows_, noPairedPhones_));

  column->addWidget(divider(this));
  buildSwitches(*column);
  column->addWidget(divider(this));
  buildFooter(*column);

  // Subscribed only after every widget exists, since follow() uses their pointers unchecked. The
  // refresh() after it fills in the state the model already has.
  observation_ = model_.observe([this](AppModel::Field field) { follow(field); });
  refresh();
}

MenuWindow::~MenuWindow() = default;

void MenuWindow::buildHeader(QVBoxLayout& column) {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);

  auto* icon = new QLabel(this);
  icon->setPixmap(applicationIcon().pixmap(36, 36));
  icon->setFixedSize(36, 36);
  row->addWidget(icon);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* name = new QLabel(tr("Tapdeck"), this);
  name->setTextFormat(Qt::PlainText);
  name->setFont(scaledFont(*name, 1, QFont::DemiBold));
  titles->addWidget(name);
  status_ = new ElidedLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setFont(scaledFont(*status_, -1));
  setTextColor(*status_, secondaryColor(*status_));
  titles->addWidget(status_);
  row->addLayout(titles, 1);

  dot_ = new StatusDot(this);
  dot_->setObjectName(QStringLiteral("statusDot"));
  row->addWidget(dot_);
  column.addLayout(row);
}

void MenuWindow::buildSwitches(QVBoxLayout& column) {
  auto* switches = new QVBoxLayout;
  switches->setSpacing(6);
  // Makes one switch, stores it in the given member and ties it to the given setter. The slot
  // copies set, because it runs long after this function's parameters are gone.
  const auto add = [&](QCheckBox*& box, const char* objectName, const QString& text,
                       void (AppModel::*set)(bool)) {
    box = new QCheckBox(text, this);
    box->setObjectName(QString::fromLatin1(objectName));
    // toggled, not clicked: a refresh sets the box with its signals blocked.
    connect(box, &QCheckBox::toggled, this, [this, set](bool on) { (model_.*set)(on); });
    switches->addWidget(box);
  };
  add(allowPairing_, "allowPairing", tr("Allow new iPhones to pair"), &AppModel::setAllowPairing);
  add(allowPowerActions_, "allowPowerActions", tr("Allow restart, shut down and log out"),
      &AppModel::setAllowPowerActions);
  add(launchAtLogin_, "launchAtLogin", tr("Open at login"), &AppModel::setLaunchAtLogin);
  column.addLayout(switches);
}

void MenuWindow::buildFooter(QVBoxLayout& column) {
  auto* row = new QHBoxLayout;
  auto* store = new QPushButton(tr("Get Tapdeck for iPhone"), this);
  store->setObjectName(QStringLiteral("getApp"));
  makeLink(*store);
  connect(store, &QPushButton::clicked, this, [this] {
    // An action may be left empty, and the button then does nothing; calling an empty
    // std::function would throw.
    if (actions_.openStorePage) actions_.openStorePage();
  });
  row->addWidget(store);
  row->addStretch(1);
  auto* quit = new QPushButton(tr("Quit Tapdeck"), this);
  quit->setObjectName(QStringLiteral("quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QPushButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit();
  });
  row->addWidget(quit);
  column.addLayout(row);
}

void MenuWindow::refresh() {
  // allowPairing stands for all three switches, which follow() refreshes together.
  for (const auto field : {AppModel::Field::serverState, AppModel::Field::connectedPeers,
                           AppModel::Field::pairedDevices, AppModel::Field::isTrusted,
                           AppModel::Field::allowPairing}) {
    follow(field);
  }
}

// Only the part that shows the field: the trust poll reports every 1.5 s, and rebuilding the
// lists each time would take the hover and the focus from under the pointer.
void MenuWindow::follow(AppModel::Field field) {
  switch (field) {
    case AppModel::Field::serverState:
      // The status line is derived from the model as a whole, so a change of the server state and
      // a change of the peers both rewrite it.
      refreshHeader();
      refreshFailure();
      break;
    case AppModel::Field::connectedPeers:
      refreshHeader();
      refreshConnected();
      break;
    case AppModel::Field::pairedDevices:
      refreshPaired();
      break;
    case AppModel::Field::isTrusted:
      card_->setVisible(!model_.isTrusted());
      card_->setDetail(translated(texts::accessibilityCardDetail(model_.inputAccessProblem())));
      break;
    case AppModel::Field::launchAtLogin:
    case AppModel::Field::allowPairing:
    case AppModel::Field::allowPowerActions:
      refreshSwitches();
      break;
  }
  // The window is as tall as what it shows now.
  fitHeight(*this);
}

void MenuWindow::refreshFailure() {
  const RemoteServerState& state = model_.serverState();
  const bool failed = state.kind == RemoteServerState::Kind::failed;
  // The label's parent is the row that also holds the symbol, so both appear and vanish together.
  // When the listener recovers, the old text stays in the hidden label until the next failure
  // replaces it.
  failure_->parentWidget()->setVisible(failed);
  if (failed) {
    failure_->setText(translated(texts::listenerFailureTemplate).arg(displayedName(state.error)));
  }
}

void MenuWindow::refreshSwitches() {
  const auto setChecked = [](QCheckBox& box, bool on) {
    // Without the blocker, setChecked() would emit toggled and the slot would call the model's
    // setter with the value the model has just reported. Signals come back when the blocker leaves
    // scope.
    const QSignalBlocker blocker(box);
    box.setChecked(on);
  };
  setChecked(*allowPairing_, model_.allowPairing());
  setChecked(*allowPowerActions_, model_.allowPowerActions());
  setChecked(*launchAtLogin_, model_.launchAtLogin());
}

void MenuWindow::refreshHeader() {
  status_->setFullText(translatedStatus(model_));
  QColor idle = secondaryColor(*dot_);
  // With no phone connected the dot takes the secondary colour at 40 % opacity; a single connected
  // peer is enough for successColor.
  idle.setAlphaF(0.4f);
  dot_->setColor(model_.connectedPeers().empty() ? idle : successColor);
}

void MenuWindow::refreshConnected() {
  clearRows(*connectedRows_);
  for (const RemotePeerPtr& peer : model_.connectedPeers()) {
    auto* disconnect = new QPushButton(tr("Disconnect"));
    disconnect->setObjectName(QStringLiteral("disconnect"));
    makeLink(*disconnect);
    // The row may outlive the peer in the list; the button keeps the peer it names.
    connect(disconnect, &QPushButton::clicked, this, [this, peer] { model_.disconnect(*peer); });
    auto* row = new PhoneRow(symbolIcon(Symbol::connectedPhone), peer->deviceName(), disconnect,
                             connected_);
    row->setObjectName(QStringLiteral("connectedPhone"));
    connectedRows_->addWidget(row);
  }
  // With no peers the whole section goes, heading included. The paired section stays and shows its
  // note instead.
  connected_->setVisible(!model_.connectedPeers().empty());
}

void MenuWindow::refreshPaired() {
  clearRows(*pairedRows_);
  // The section has no member of its own; it is reached through the note that was placed in it.
  QWidget* section = noPairedPhones_->parentWidget();
  for (const PairingStore::Peer& phone : model_.pairedDevices()) {
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("remove"));
    remove->setAutoRaise(true);
    // No bundled picture exists for this symbol either, so a minus sign is supplied as the text.
    setIconOrText(*remove, symbolIcon(Symbol::removePhone), QStringLiteral("\u2212"));
    remove->setToolTip(tr("Remove this iPhone. It will have to pair again."));
    remove->setAccessibleName(tr("Remove"));
    // The id is copied, because phone refers into the model's list, which may have changed by the
    // time of the click.
    connect(remove, &QToolButton::clicked, this,
            [this, id = phone.id] { model_.forgetDevice(id); });
    auto* row = new PhoneRow(symbolIcon(Symbol::pairedPhone), phone.name, remove, section);
    row->setObjectName(QStringLiteral("pairedPhone"));
    pairedRows_->addWidget(row);
  }
  noPairedPhones_->setVisible(model_.pairedDevices().empty());
}

void MenuWindow::popUp(const QRect& anchor) {
  QScreen* screen = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
  // Reached for an empty anchor and for one whose centre lies on no screen. Should there be no
  // primary screen either, the window is shown without being moved.
  if (!screen) screen = QGuiApplication::primaryScreen();
  refresh();
  if (screen) {
    // size() is current only because refresh() has just refitted the height. Example: with an
    // empty anchor and an available area 1920 wide starting at (0, 40), the 320 wide window goes
    // to x = 1920 - 320 - 4 = 1596 and y = 40 + 4 = 44, provided its height fits.
    move(menuPosition(size(), anchor, screen->geometry(), screen->availableGeometry()));
  }
  show();
  raise();
  // Activation matters beyond keyboard input: event() hides the window on deactivation, which a
  // window that was never active does not get.
  activateWindow();
}

// The window is hidden rather than destroyed, so it keeps following the model and the next popUp()
// shows the same one.
bool MenuWindow::event(QEvent* event) {
  // Like a menu: it goes as soon as the user turns to something else.
  if (event->type() == QEvent::WindowDeactivate) hide();
  return QWidget::event(event);
}

}  // namespace tapdeck
