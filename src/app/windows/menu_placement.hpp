#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tapdeck {

// Where the menu window's top left corner goes: beside the tray icon at anchor, below it when
// the icon is in the upper half of the screen and above it otherwise, centred on it across,
// and moved back inside available (the screen less its panels) where it would stick out. An
// empty anchor puts the window at the top right of available.
QPoint menuPosition(const QSize& window, const QRect& anchor, const QRect& screen,
                    const QRect& available);

}  // namespace tapdeck
