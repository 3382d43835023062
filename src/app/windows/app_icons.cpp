#include "app/windows/app_icons.hpp"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

// The bundled pictures are compiled into this static library, whose resource registration the
// linker would otherwise leave out: nothing refers to it by name. Outside the namespace, as the
// macro requires.
static void initWindowsResources() { Q_INIT_RESOURCE(windows); }

namespace tapdeck {

const char* iconName(Symbol symbol) {
  switch (symbol) {
    case Symbol::keyboard:
      return "input-keyboard-symbolic";
    case Symbol::keyboardFilled:
      return "input-keyboard";
    case Symbol::listenerFailed:
      return "network-wireless-offline";
    case Symbol::connectedPhone:
      return "phone";
    case Symbol::pairedPhone:
      return "phone";
    case Symbol::removePhone:
      return "list-remove";
    case Symbol::accessibilityNeeded:
      return "dialog-warning";
    case Symbol::stepDone:
      return "object-select";
  }
  return "";
}

namespace {

// Bundled pictures for the symbols that must never be missing: the tray icon's two states.
const char* bundledFile(Symbol symbol) {
  switch (symbol) {
    case Symbol::keyboard:
      return ":/tapdeck/icons/keyboard-outline.svg";
    case Symbol::keyboardFilled:
      return ":/tapdeck/icons/keyboard-filled.svg";
    default:
      return nullptr;
  }
}

}  // namespace

void registerBundledPictures() {
  static const bool registered = [] {
    initWindowsResources();
    return true;
  }();
  (void)registered;
}

void setUpIconTheme() {
  registerBundledPictures();
  QStringList paths;
  // GenericDataLocation lists $XDG_DATA_HOME first, then each of $XDG_DATA_DIRS.
  for (const QString& directory :
       QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    paths << QDir(directory).filePath(QStringLiteral("icons"));
  }
  paths << QIcon::themeSearchPaths();
  paths.removeDuplicates();
  QIcon::setThemeSearchPaths(paths);
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("hicolor"));
}

QIcon symbolIcon(Symbol symbol) {
  registerBundledPictures();
  const QString name = QString::fromLatin1(iconName(symbol));
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  if (const char* file = bundledFile(symbol)) return QIcon(QString::fromLatin1(file));
  return {};
}

QIcon applicationIcon() {
  registerBundledPictures();
  return QIcon::fromTheme(QStringLiteral("tapdeck"),
                          QIcon(QStringLiteral(":/tapdeck/icons/tapdeck.svg")));
}

}  // namespace tapdeck
