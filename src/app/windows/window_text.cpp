#include "app/windows/window_text.hpp"

#include <QCoreApplication>

#include "core/utf.hpp"

namespace tapdeck {

QString translated(std::string_view text) {
  // The table's texts are literals, so the view ends at a terminating zero that translate()
  // can use as its key.
  return QCoreApplication::translate("texts", text.data());
}

QString displayedName(const std::string& name) {
  // fromStdString replaces malformed UTF-8 with U+FFFD already.
  const QString decoded = QString::fromStdString(name);
  QString shown;
  shown.reserve(decoded.size());
  for (const char32_t c : decoded.toUcs4()) {
    shown += utf::isDisruptive(c) ? QString(QChar(0xfffd)) : QString::fromUcs4(&c, 1);
  }
  return shown;
}

}  // namespace tapdeck
