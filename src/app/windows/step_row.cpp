/*
 * Builds the row once, in the constructor: badge, texts and the optional accessory, side by side
 * and aligned at the top. Afterwards setDone() switches the badge and the accessory between the
 * two states, and may be called repeatedly in either direction because number_ is kept.
 */
#include "app/windows/step_row.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/windows/window_style.hpp"

namespace tapdeck {
namespace {

constexpr int badgeSize = 24;

}  // namespace

StepRow::StepRow(int number, const QString& title, const QString& detail, QWidget* accessory,
                 QWidget* parent)
    : QWidget(parent), number_(number), badge_(new QLabel(this)), accessory_(accessory) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  badge_->setObjectName(QStringLiteral("badge"));
  badge_->setTextFormat(Qt::PlainText);
  badge_->setFixedSize(badgeSize, badgeSize);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setFont(scaledFont(*badge_, -2, QFont::Bold));
  row->addWidget(badge_, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setObjectName(QStringLiteral("title"));
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setFont(scaledFont(*titleLabel, 0, QFont::DemiBold));
  texts->addWidget(titleLabel);
  auto* detailLabel = new QLabel(detail, this);
  makeSmallPrint(*detailLabel, QStringLiteral("detail"));
  texts->addWidget(detailLabel);
  row->addLayout(texts, 1);

  if (accessory_) {
    accessory_->setParent(this);
    row->addWidget(accessory_, 0, Qt::AlignTop);
  }
  // Comes last: the accessory must have its parent by now, since showing a widget without one
  // would open it as a separate window.
  setDone(false);
}

void StepRow::setDone(bool done) {
  badge_->setText(done ? QStringLiteral("\u2713") : QString::number(number_));
  // The highlight colour is read at each call and goes into the style sheet as a fixed value.
  const QColor fill = done ? successColor : palette().color(QPalette::Highlight);
  // A corner radius of half the side, 24 / 2 = 12, turns the square badge into a circle.
  badge_->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: white; "
                                       "border-radius: %2px; }")
                            .arg(fill.name())
                            .arg(badgeSize / 2));
  if (accessory_) accessory_->setVisible(!done);
}

}  // namespace tapdeck
