/*
 * Runs the cursor source against a real, private Xvfb server and checks the pictures it returns.
 * The painter changes the root cursor or the display's resources, the source is asked, and
 * expectPlausible checks sizes, hot spot and alpha. Later tests take the server away or never
 * start one, to pin down when the last picture stands in and when there is none.
 */
#include "platform/x11/capture/cursor_image_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/private_x_server.hpp"
#include "x11/screen_test_display.hpp"

namespace tapdeck {
namespace {

using testing::PrivateXServer;
using testing::ScreenPainter;

constexpr std::uint16_t watchGlyph = 150;

class X11CursorImageSourceTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the bodies use server_
  // and painter_ unchecked.
  void SetUp() override {
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xsetroot"}) {
      if (!std::filesystem::exists(program)) GTEST_SKIP() << "needs " << program;
    }
    server_ = std::make_unique<PrivateXServer>(std::nullopt, "640x480");
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not come up";
    painter_ = std::make_unique<ScreenPainter>(server_->display());
  }

  std::unique_ptr<PrivateXServer> server_;
  // Declared after the server so that it is destroyed first, while the server is still there.
  std::unique_ptr<ScreenPainter> painter_;
};

void expectPlausible(const CursorImage& image, double scale) {
  EXPECT_GT(image.pixelWidth, 0);
  EXPECT_GT(image.pixelHeight, 0);
  EXPECT_LE(image.pixelWidth, 256);
  EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.pixelWidth * image.pixelHeight * 4));
  EXPECT_EQ(image.widthPoints, image.pixelWidth / scale);
  EXPECT_EQ(image.heightPoints, image.pixelHeight / scale);
  EXPECT_GE(image.hotSpotX, 0);
  EXPECT_LE(image.hotSpotX, image.widthPoints);
  EXPECT_GE(image.hotSpotY, 0);
  EXPECT_LE(image.hotSpotY, image.heightPoints);
  // Some pixels show, and straight alpha never has colour brighter than a premultiplied
  // reading could give back.
  bool opaque = false;
  // Starts at the first alpha byte and steps a pixel at a time: for index 7, bytes 4 to 6 are that
  // pixel's colour, and their OR is 0 only when all three are.
  for (std::size_t index = 3; index < image.rgba.size(); index += 4) {
    opaque = opaque || image.rgba[index] == 255;
    if (image.rgba[index] == 0) {
      EXPECT_EQ(image.rgba[index - 1] | image.rgba[index - 2] | image.rgba[index - 3], 0);
    }
  }
  EXPECT_TRUE(opaque);
}

TEST_F(X11CursorImageSourceTest, FollowsTheRootCursorAndKeepsTheLastWhenTheServerRefuses) {
  X11CursorImageSource source(X11Display(server_->display()));
  const auto first = source.currentCursor();
  ASSERT_TRUE(first);
  expectPlausible(*first, 1);
  EXPECT_EQ(source.currentCursor()->rgba, first->rgba);  // unchanged: the same bytes

  painter_->setRootCursor(watchGlyph);
  const auto watch = source.currentCursor();
  ASSERT_TRUE(watch);
  expectPlausible(*watch, 1);
  EXPECT_NE(watch->rgba, first->rgba);

  // A cursor whose maker has left (xsetroot frees it and exits): the server refuses its
  // picture with BadAccess, and the last one read stands in.
  ASSERT_EQ(server_->run("/usr/bin/xsetroot", {"-cursor_name", "xterm"}), 0);
  const auto refused = source.currentCursor();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rgba, watch->rgba);
}

TEST_F(X11CursorImageSourceTest, PointsAreHalfThePixelsAtScaleTwo) {
  // 192 dpi over the usual 96 gives the scale of 2: a picture 24 pixels wide must report 12
  // points.
  painter_->setResources("Xft.dpi:\t192\n");
  X11CursorImageSource source(X11Display(server_->display()));
  const auto image = source.currentCursor();
  ASSERT_TRUE(image);
  expectPlausible(*image, 2);
}

TEST_F(X11CursorImageSourceTest, LastPictureWhileTheServerIsAwayAndANewOneOnItsReturn) {
  // A copy, since server_ is replaced below and the new server must come up under the name the
  // source was built with.
  const std::string display = server_->display();
  X11CursorImageSource source{X11Display(display)};
  ASSERT_TRUE(source.currentCursor());
  painter_.reset();
  server_->stop();
  // The last picture stands in while the server is away.
  EXPECT_TRUE(source.currentCursor());
  server_ = std::make_unique<PrivateXServer>(display, "640x480");
  ASSERT_EQ(server_->display(), display);
  const auto back = source.currentCursor();
  ASSERT_TRUE(back);
  expectPlausible(*back, 1);
}

TEST(X11CursorImageSourceWithoutServerTest, GivesNothing) {
  // With no server and no earlier picture there is nothing to fall back on, so the answer is
  // empty.
  X11CursorImageSource source(X11Display(std::string(":") + "4093"));
  EXPECT_FALSE(source.currentCursor());
}

}  // namespace
}  // namespace tapdeck
