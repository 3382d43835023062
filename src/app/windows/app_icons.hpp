#pragma once

#include <QIcon>

namespace tapdeck {

// The pictures the windows use where the original design named a system symbol. Each is a
// freedesktop icon name of the same meaning, found in the desktop's icon theme; the
// application and tray icons have bundled fallbacks. The README lists the mapping.
enum class Symbol {
  keyboard,             // the tray icon while no phone is connected (outline)
  keyboardFilled,       // the tray icon while a phone is connected
  listenerFailed,       // the listener failure label
  connectedPhone,       // a row under "Connected"
  pairedPhone,          // a row under "Paired iPhones"
  removePhone,          // the remove button of a paired row
  accessibilityNeeded,  // the permission card's heading
  stepDone,             // the tick of a finished welcome step
};

// Makes the bundled pictures (":/tapdeck/...") available; the functions below call it, a
// window that names a bundled file itself calls it first.
void registerBundledPictures();

// The freedesktop icon name for a symbol.
const char* iconName(Symbol symbol);

// Points Qt at the XDG icon directories and the desktop's theme (hicolor when none is
// known), which Qt does not do by itself on every platform. Call once, after the application
// object exists.
void setUpIconTheme();

// The theme's icon for the symbol, else the bundled one where there is one, else a null icon.
QIcon symbolIcon(Symbol symbol);
// "tapdeck" from the theme (an installed copy), else the bundled one.
QIcon applicationIcon();

}  // namespace tapdeck
