#pragma once

#include <QFrame>
#include <functional>

class QLabel;

namespace tapdeck {

// The menu window's warning that input cannot be posted: a heading, what is missing on this
// desktop, and a button that leads to the remedy. Drawn on a rounded orange tint.
class PermissionCard final : public QFrame {
  Q_OBJECT

 public:
  // The texts are already translated.
  PermissionCard(const QString& heading, const QString& buttonText, std::function<void()> onOpen,
                 QWidget* parent = nullptr);

  void setDetail(const QString& detail);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* detail_;
};

}  // namespace tapdeck
