/*
 * Builds the card's contents once, in the constructor: a heading row, the detail label and the
 * button, stacked in one column and owned by the card. Afterwards setDetail() replaces the detail
 * text alone. The background is painted by paintEvent(), beneath the child widgets.
 */
#include "app/windows/permission_card.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/windows/app_icons.hpp"
#include "app/windows/window_style.hpp"

namespace tapdeck {

PermissionCard::PermissionCard(const QString& heading, const QString& buttonText,
                               std::function<void()> onOpen, QWidget* parent)
    : QFrame(parent), detail_(new QLabel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);

  auto* headingRow = new QHBoxLayout;
  headingRow->setSpacing(6);
  const QIcon icon = symbolIcon(Symbol::accessibilityNeeded);
  // Without an icon no label is added, so the heading starts at the leading edge instead of after
  // an empty gap.
  if (!icon.isNull()) {
    auto* symbol = new QLabel(this);
    symbol->setPixmap(icon.pixmap(16, 16));
    headingRow->addWidget(symbol);
  }
  auto* title = new QLabel(heading, this);
  title->setObjectName(QStringLiteral("heading"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(scaledFont(*title, -1, QFont::DemiBold));
  headingRow->addWidget(title, 1);
  column->addLayout(headingRow);

  makeSmallPrint(*detail_, QStringLiteral("detail"));
  column->addWidget(detail_);

  auto* button = new QPushButton(buttonText, this);
  button->setObjectName(QStringLiteral("openSettings"));
  // onOpen must hold a callable: each click calls it without a check.
  connect(button, &QPushButton::clicked, this, [onOpen = std::move(onOpen)] { onOpen(); });
  column->addWidget(button, 0, Qt::AlignLeading);
}

void PermissionCard::setDetail(const QString& detail) { detail_->setText(detail); }

void PermissionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A copy of the shared colour at 12% opacity, so that the window's background shows through.
  QColor tint = warningColor;
  tint.setAlphaF(0.12f);
  painter.setBrush(tint);
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

}  // namespace tapdeck
