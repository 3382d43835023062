/*
 * Sets up the label once, at construction; a later setText() would show its text as given, without
 * the upper-casing.
 */
#include "app/windows/section_header.hpp"

#include <QLocale>

#include "app/windows/window_style.hpp"

namespace tapdeck {

SectionHeader::SectionHeader(const QString& title, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(QLocale().toUpper(title));
  setFont(scaledFont(*this, -2, QFont::DemiBold));
  setTextColor(*this, secondaryColor(*this));
}

}  // namespace tapdeck
