/*
 * Lays out a row once, in the constructor: a symbol slot, the name and the caller's button.
 */
#include "app/windows/phone_row.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "app/windows/elided_label.hpp"
#include "app/windows/window_text.hpp"

namespace tapdeck {

PhoneRow::PhoneRow(const QIcon& icon, const std::string& name, QAbstractButton* trailing,
                   QWidget* parent)
    : QWidget(parent), name_(new ElidedLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* symbol = new QLabel(this);
  symbol->setFixedSize(16, 16);
  // The slot keeps its 16 × 16 size without an icon, so that names line up down a list.
  if (!icon.isNull()) symbol->setPixmap(icon.pixmap(16, 16));
  layout->addWidget(symbol);

  // The name takes whatever the symbol and the button leave.
  name_->setObjectName(QStringLiteral("name"));
  name_->setFullText(displayedName(name));
  layout->addWidget(name_, 1);

  // trailing must not be null; from here on it is deleted with the row.
  trailing->setParent(this);
  layout->addWidget(trailing);
}

}  // namespace tapdeck
