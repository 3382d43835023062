#pragma once

#include <QWidget>
#include <string>

class QAbstractButton;
class QIcon;

namespace tapdeck {

class ElidedLabel;

// One phone in a list of the menu window: its symbol, its name (plain, elided to the space
// left) and a button at the trailing edge, which the row takes over.
class PhoneRow final : public QWidget {
  Q_OBJECT

 public:
  PhoneRow(const QIcon& icon, const std::string& name, QAbstractButton* trailing,
           QWidget* parent = nullptr);

  ElidedLabel& nameLabel() const { return *name_; }

 private:
  ElidedLabel* name_;
};

}  // namespace tapdeck
