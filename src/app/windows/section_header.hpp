#pragma once

#include <QLabel>

namespace tapdeck {

// The heading of a list in the menu window: small, semibold, secondary colour, upper-cased in
// the user's language.
class SectionHeader final : public QLabel {
  Q_OBJECT

 public:
  // title is already translated.
  explicit SectionHeader(const QString& title, QWidget* parent = nullptr);
};

}  // namespace tapdeck
