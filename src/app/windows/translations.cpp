#include "app/windows/translations.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include "core/log.hpp"

namespace tapdeck {
namespace {

QStringList translationDirectories() {
  QStringList directories{QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("../share/tapdeck/translations"))};
#ifdef TAPDECK_BUILD_TRANSLATIONS_DIR
  // A program run from the build tree, before any installation.
  directories << QStringLiteral(TAPDECK_BUILD_TRANSLATIONS_DIR);
#endif
  return directories;
}

}  // namespace

bool installTranslations(QCoreApplication& application) {
  return installTranslations(application, QLocale());
}

bool installTranslations(QCoreApplication& application, const QLocale& locale) {
  // Qt's own, for the texts of its standard widgets; missing on a system without them.
  auto* qtTexts = new QTranslator(&application);
  if (qtTexts->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(qtTexts);
  } else {
    delete qtTexts;
  }

  auto* ownTexts = new QTranslator(&application);
  for (const QString& directory : translationDirectories()) {
    // load() tries each of the locale's languages, "de_AT" then "de", in this directory.
    if (ownTexts->load(locale, QStringLiteral("tapdeck"), QStringLiteral("_"), directory)) {
      QCoreApplication::installTranslator(ownTexts);
      return true;
    }
  }
  delete ownTexts;
  if (locale.language() != QLocale::English && locale.language() != QLocale::C) {
    logger("windows")->info("no translation for {}; the windows speak English",
                            locale.name().toStdString());
  }
  return false;
}

}  // namespace tapdeck
