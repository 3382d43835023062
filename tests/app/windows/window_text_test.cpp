/*
 * Tables of inputs and expected results for the text shown for a phone's name and for where the
 * menu window opens. Both functions are called directly, without building a window.
 */
#include "app/windows/window_text.hpp"

#include <gtest/gtest.h>

#include "app/windows/menu_placement.hpp"

namespace tapdeck {
namespace {

TEST(DisplayedName, ReplacesWhatWouldBreakOrReorderTheLine) {
  const QString bad(QChar(0xfffd));
  struct Case {
    std::string name;
    QString shown;
  };
  // Each offending character becomes one U+FFFD, so the seven direction marks give seven. The
  // invalid byte \xff also gives one, while the emoji stays whole.
  const Case cases[] = {
      {"Anna’s iPhone", QString::fromUtf8("Anna’s iPhone")},
      {"<b>x</b> & more", "<b>x</b> & more"},  // markup is the label's business: kept as is
      {"a\nb\rc\td\x1b\x7f", "a" + bad + "b" + bad + "c" + bad + "d" + bad + bad},
      {"c1\u0085\u009f", "c1" + bad + bad},
      {"\u200e\u200f\u202a\u202e\u2066\u2069\u061c", QString(7, QChar(0xfffd))},
      {"line\u2028para\u2029", "line" + bad + "para" + bad},
      {"zero\u200Bwidth\u2060soft\u00ADhyphen",
       "zero" + bad + "width" + bad + "soft" + bad + "hyphen"},
      {"bad utf-8 \xff", "bad utf-8 " + bad},
      {"emoji \U0001F600", QString::fromUtf8("emoji \U0001F600")},
  };
  for (const Case& c : cases) EXPECT_EQ(displayedName(c.name), c.shown) << c.name;
}

TEST(MenuPosition, BesideTheTrayIconAndOnTheScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QRect available(0, 30, 1920, 1050);  // a panel along the top
  const QSize window(320, 400);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint at;
  };
  // The window is centred on the icon with a gap of 4: 1000 + 12 - 160 = 852, and y is 30 + 4 = 34
  // below or 1050 - 4 - 400 = 646 above. In the corner, 1750 is pulled back to 1920 - 320 = 1600.
  const Case cases[] = {
      {"icon at the top: below it", QRect(1000, 0, 24, 30), QPoint(852, 34)},
      {"icon at the bottom: above it", QRect(1000, 1050, 24, 30), QPoint(852, 646)},
      {"icon in the corner: kept on screen", QRect(1900, 0, 20, 30), QPoint(1600, 34)},
      {"icon at the left edge", QRect(0, 1050, 24, 30), QPoint(0, 646)},
      {"no icon: top right", QRect(), QPoint(1596, 34)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(menuPosition(window, c.anchor, screen, available), c.at) << c.name;
  }
}

}  // namespace
}  // namespace tapdeck
