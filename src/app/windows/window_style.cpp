/*
 * Small helpers that take a widget's own palette and font, adjust them and set or return the
 * result, so that the looks follow the desktop. makeSmallPrint() and makeLink() are built from the
 * others.
 */
#include "app/windows/window_style.hpp"

#include <QAbstractButton>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace tapdeck {

QColor secondaryColor(const QWidget& widget) {
  return widget.palette().color(QPalette::PlaceholderText);
}

void makeSmallPrint(QLabel& label, const QString& objectName, std::optional<QColor> color) {
  label.setObjectName(objectName);
  label.setTextFormat(Qt::PlainText);
  label.setWordWrap(true);
  label.setFont(scaledFont(label, -1));
  setTextColor(label, color.value_or(secondaryColor(label)));
}

void setTextColor(QWidget& widget, const QColor& color) {
  // Labels draw with WindowText and buttons with ButtonText, so setting these roles together
  // serves either kind of widget.
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget.setPalette(palette);
}

QFont scaledFont(const QWidget& widget, qreal pointDelta, QFont::Weight weight) {
  QFont font = widget.font();
  // A font sized in pixels reports a point size of -1. It keeps its size and only the weight
  // changes; an 11 point font with a delta of -1 becomes 10.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + pointDelta);
  font.setWeight(weight);
  return font;
}

void makeLink(QPushButton& button) {
  button.setFlat(true);
  button.setCursor(Qt::PointingHandCursor);
  setTextColor(button, button.palette().color(QPalette::Link));
}

void fitHeight(QWidget& window) {
  // Applies pending layout changes first, or the height would be measured from the old content.
  // heightForWidth() gives -1 when nothing in the layout depends on the width, and the size hint
  // is used then.
  if (QLayout* layout = window.layout()) layout->activate();
  const int height = window.heightForWidth(window.width());
  window.resize(window.width(), height > 0 ? height : window.sizeHint().height());
}

void setIconOrText(QAbstractButton& button, const QIcon& icon, const QString& fallback) {
  if (icon.isNull()) {
    button.setText(fallback);
  } else {
    button.setIcon(icon);
  }
}

}  // namespace tapdeck
