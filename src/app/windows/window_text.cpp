#include "app/windows/window_text.hpp"

#include <QCoreApplication>

namespace tapdeck {

QString translated(std::string_view text) {
  // The table's texts are literals, so the view ends at a terminating zero that translate()
  // can use as its key.
  return QCoreApplication::translate("texts", text.data());
}

namespace {

// Characters that would break the line or reorder the text around a name: C0, DEL, C1, the
// line and paragraph separators, the bidirectional marks, embeddings and isolates, and the
// byte-order mark.
bool isDisruptive(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x061c || c == 0xfeff;
}

}  // namespace

QString displayedName(const std::string& name) {
  // fromStdString replaces malformed UTF-8 with U+FFFD already.
  const QString decoded = QString::fromStdString(name);
  QString shown;
  shown.reserve(decoded.size());
  for (const char32_t c : decoded.toUcs4()) {
    shown += isDisruptive(c) ? QString(QChar(0xfffd)) : QString::fromUcs4(&c, 1);
  }
  return shown;
}

}  // namespace tapdeck
