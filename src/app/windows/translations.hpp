#pragma once

class QCoreApplication;
class QLocale;

namespace tapdeck {

// Installs the windows' texts in the locale's language (QLocale() by default: the user's,
// or what QLocale::setDefault chose), with Qt's own texts for its standard dialogs. The
// translations are looked for beside an installed program (../share/tapdeck/translations
// from the executable's folder), else in the build tree. English needs none: it is the
// source language. True when the locale's translation of the windows was found; a locale
// without one keeps English.
bool installTranslations(QCoreApplication& application);
bool installTranslations(QCoreApplication& application, const QLocale& locale);

}  // namespace tapdeck
