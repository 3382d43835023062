#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// The window tests need the application object before the first widget, on Qt's offscreen
// platform: no X server, but real fonts and real rendering.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // scripts/screenshots asks for xcb
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
