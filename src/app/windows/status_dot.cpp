/*
 * Paints a circle that fills the widget's fixed 8 × 8 square in the colour last set.
 */
#include "app/windows/status_dot.hpp"

#include <QPainter>

namespace tapdeck {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

void StatusDot::setColor(const QColor& color) {
  // Setting the same colour again costs no repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(rect());
}

}  // namespace tapdeck
