#include "app/windows/elided_label.hpp"

#include <QEvent>
#include <QFontMetrics>

namespace tapdeck {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
  fullText_ = text;
  updateGeometry();
  elide();
}

// The hints do not depend on the text, so that a long name cannot widen its row: the layout
// gives the label what is left and the label elides to it.
QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const int margins = contentsMargins().left() + contentsMargins().right();
  return {metrics.horizontalAdvance(fullText_) + margins, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) elide();
}

void ElidedLabel::elide() {
  const QString shown =
      QFontMetrics(font()).elidedText(fullText_, Qt::ElideRight, contentsRect().width());
  if (shown != text()) setText(shown);
}

}  // namespace tapdeck
