#pragma once

#include <QColor>
#include <QWidget>

namespace tapdeck {

// The small filled circle of the menu window's header.
class StatusDot final : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(QWidget* parent = nullptr);

  void setColor(const QColor& color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

}  // namespace tapdeck
