#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

namespace tapdeck {

// The few looks both windows share, taken from the desktop's palette and font where it has
// them.

// Green of "connected" and "done".
inline const QColor successColor{0x34, 0xc7, 0x59};
// Orange of warnings: the permission card and the listener failure.
inline const QColor warningColor{0xff, 0x95, 0x00};

// Text that says less than the text beside it.
QColor secondaryColor(const QWidget& widget);
// Sets the colour a label or button draws its text in.
void setTextColor(QWidget& widget, const QColor& color);
// The widget's font, pointDelta points larger (or smaller), of the given weight.
QFont scaledFont(const QWidget& widget, qreal pointDelta, QFont::Weight weight = QFont::Normal);
// A label of wrapped plain text, a point smaller than its neighbours, in color (the secondary
// colour when none is given): the windows' details and notes.
void makeSmallPrint(QLabel& label, const QString& objectName,
                    std::optional<QColor> color = std::nullopt);
// A flat button drawn as a link.
void makeLink(QPushButton& button);
// Makes a window of fixed width as tall as its content at that width.
void fitHeight(QWidget& window);
// The icon for a button, or its text when the desktop's theme has no such icon.
void setIconOrText(QAbstractButton& button, const QIcon& icon, const QString& fallback);

}  // namespace tapdeck
