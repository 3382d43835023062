/*
 * Drives a live streamer on a virtual clock with fake platform parts and checks the cursor
 * positions and pictures a phone receives. The cursor tests set a fake's state and then tick,
 * because a change is seen only when a tick reads it, and a message goes out only when something
 * differs from the last report. Further tests cover cursorPNG alone, the screen permission request
 * and the per-streamer queue, which runs on real threads and records events under a mutex.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/fake_workspace.hpp"
#include "screen/cursor_png.hpp"
#include "screen/live_screen_streamer_factory.hpp"
#include "screen/streamer_fixture.hpp"

namespace tapdeck::testing {
namespace {

using Cursor = ServerMessage::Cursor;

struct DecodedPNG {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

// Uses libpng's simplified reader in two steps: the first reads the header and fills in width,
// height and format, the second writes the pixels.
DecodedPNG decodePNG(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  // Replaces the file's own format, so the result is 8-bit RGBA whatever was stored. This must
  // come before PNG_IMAGE_SIZE, which depends on it.
  image.format = PNG_FORMAT_RGBA;
  DecodedPNG decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr))
      << image.message;
  return decoded;
}

// A 16 x 16 point cursor of 16 x 16 pixels, every pixel different, alpha not premultiplied.
CursorImage arrow(std::uint8_t tint = 0) {
  CursorImage image{.widthPoints = 16,
                    .heightPoints = 16,
                    .hotSpotX = 4,
                    .hotSpotY = 4,
                    .pixelWidth = 16,
                    .pixelHeight = 16,
                    .rgba = {}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Alpha alone runs from 0 to 255 over the 256 pixels, so a misplaced pixel shows. At x 15, y
      // 0 red is 240 with alpha 15, a pair premultiplied data could not contain.
      image.rgba.insert(image.rgba.end(),
                        {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 16), tint,
                         static_cast<std::uint8_t>(x + y * 16)});
    }
  }
  return image;
}

class CursorReportTest : public StreamerTest {
 protected:
  void SetUp() override {
    // The bounds are set first because the first tick already runs at the start.
    fake.display->setBounds({0, 0, 1440, 900});
    startStreaming();
  }
  // One timer tick, and the shape check it may post to the main queue.
  void tick() { clock.advance(LiveScreenStreamer::cursorInterval); }
  std::optional<Cursor> lastCursor() const {
    auto cursors = phone->messagesOf<Cursor>();
    if (cursors.empty()) return std::nullopt;
    return cursors.back();
  }
};

TEST_F(CursorReportTest, PositionIsAFractionOfTheMainDisplayReportedOnChangeOnly) {
  struct Case {
    DisplayPoint at;
    double x, y;
  };
  // The divisor is the last coordinate, width - 1 or height - 1: 719.5 / 1439 is 0.5. Positions
  // beyond the main display are not clamped, so x 2000 gives about 1.39.
  const Case cases[] = {
      {{719.5, 449.5}, 0.5, 0.5},
      {{1439, 899}, 1, 1},
      {{0, 0}, 0, 0},
      {{2000, 100}, 2000.0 / 1439, 100.0 / 899},  // on a display to the right
  };
  for (const auto& c : cases) {
    fake.input->setCursorLocation(c.at);
    tick();
    ASSERT_TRUE(lastCursor());
    EXPECT_EQ(*lastCursor(), (Cursor{c.x, c.y, 0})) << c.at.x << "," << c.at.y;
  }
  const auto sent = phone->messagesOf<Cursor>().size();
  clock.advance(seconds(2));  // 250 ticks of nothing new
  EXPECT_EQ(phone->messagesOf<Cursor>().size(), sent);
}

TEST_F(CursorReportTest, AHandledMoveIsReportedEvenWhereThePointerCannotGo) {
  fake.input->setCursorLocation(DisplayPoint{1439, 899});
  tick();
  const auto sent = phone->messagesOf<Cursor>().size();
  // The pointer stays put, so the new report is due to the applied count alone. That count goes
  // from 0 to 1, not to 2.
  pointer->noteApplied(phone->id());
  pointer->noteApplied(Uuid::random());  // another phone's moves are not this one's
  tick();
  EXPECT_EQ(phone->messagesOf<Cursor>().size(), sent + 1);
  EXPECT_EQ(*lastCursor(), (Cursor{1, 1, 1}));
}

TEST_F(CursorReportTest, DisplayWithoutAreaSuppressesPositions) {
  const auto sent = phone->messagesOf<Cursor>().size();
  // Width 1 would make the divisor 0, and height 0 would make it -1. The pointer moves before each
  // tick, so the silence cannot come from an unchanged position.
  for (DisplayBounds bounds : {DisplayBounds{0, 0, 1, 900}, DisplayBounds{0, 0, 1440, 0}}) {
    fake.display->setBounds(bounds);
    fake.input->setCursorLocation(DisplayPoint{bounds.width, 5});
    tick();
  }
  EXPECT_EQ(phone->messagesOf<Cursor>().size(), sent);
}

TEST_F(CursorReportTest, ShapeIsCheckedEveryTwelfthTickAndSentWhenItsPictureChanges) {
  // The first tick ran at the start and found no cursor picture.
  EXPECT_EQ(fake.cursor->reads(), 1);
  fake.cursor->setImage(arrow());
  for (int i = 0; i < 11; ++i) tick();  // ticks 2 to 12
  EXPECT_EQ(fake.cursor->reads(), 1);
  tick();  // tick 13
  EXPECT_EQ(fake.cursor->reads(), 2);

  auto shapes = phone->messagesOf<ServerMessage::CursorShape>();
  ASSERT_EQ(shapes.size(), 1u);
  const CursorShape& shape = shapes[0].shape;
  // Sizes are fractions of the full 1440 by 900, unlike positions. The hot spot is a fraction of
  // the picture itself: 4 / 16.
  EXPECT_DOUBLE_EQ(shape.width, 16.0 / 1440);
  EXPECT_DOUBLE_EQ(shape.height, 16.0 / 900);
  EXPECT_DOUBLE_EQ(shape.hotSpotX, 0.25);
  EXPECT_DOUBLE_EQ(shape.hotSpotY, 0.25);
  const auto png = decodePNG(shape.png);
  EXPECT_EQ(png.width, 32);
  EXPECT_EQ(png.height, 32);
  // Two pixels per point: each cursor pixel becomes a 2 x 2 block, colours and alpha kept.
  const auto source = arrow();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Integer halving picks the source pixel: output (5, 3) must equal source (2, 1).
        ASSERT_EQ(png.rgba[(y * 32 + x) * 4 + c], source.rgba[((y / 2) * 16 + x / 2) * 4 + c])
            << x << "," << y << " channel " << c;
      }
    }
  }

  clock.advance(seconds(1));  // unchanged: nothing more
  EXPECT_EQ(phone->messagesOf<ServerMessage::CursorShape>().size(), 1u);
  // The two pictures differ only in blue. A wait of 0.1 s covers twelve ticks of 8 ms, and so a
  // shape check. Going back to the first picture sends it again, since the comparison is with the
  // last one sent, not with all earlier ones.
  fake.cursor->setImage(arrow(200));
  clock.advance(seconds(0.1));
  fake.cursor->setImage(arrow());
  clock.advance(seconds(0.1));
  EXPECT_EQ(phone->messagesOf<ServerMessage::CursorShape>().size(), 3u);
}

TEST(CursorPNG, RefusesImagesItCannotRender) {
  const CursorImage good = arrow();
  // Each bad copy changes one field of this image. The shortened buffer has 10 bytes where 16 x 16
  // x 4 = 1024 are needed.
  auto empty = good;
  empty.widthPoints = 0;
  auto short_ = good;
  short_.rgba.resize(10);
  auto hugePoints = good;
  hugePoints.widthPoints = 1e9;
  auto noPixels = good;
  noPixels.pixelWidth = 0;
  for (const auto& image : {empty, short_, hugePoints, noPixels}) {
    EXPECT_FALSE(cursorPNG(image, 2));
  }
  // A picture of a fractional point size truncates: 10.75 points at 2 are 21 pixels.
  auto fractional = good;
  fractional.widthPoints = 10.75;
  auto png = cursorPNG(fractional, 2);
  ASSERT_TRUE(png);
  EXPECT_EQ(decodePNG(*png).width, 21);
}

TEST(ScreenPermission, AllowedAtOnceOrAskedForWithTheSettingsPageWhenRefused) {
  struct Case {
    bool preflight;
    bool grants;
    std::optional<std::string> url;
    bool permitted;
    int requests;
    std::vector<std::string> opened;
  };
  const std::string page = "settings://screen";
  const Case cases[] = {
      {true, false, page, true, 0, {}},
      {false, false, page, false, 1, {page}},
      {false, true, page, false, 1, {}},  // granted now; the phone asks again
      {false, false, std::nullopt, false, 1, {}},
  };
  for (const auto& c : cases) {
    VirtualClock clock;
    ManualQueue mainQueue(clock);
    FakePlatform fake = makeFakePlatform();
    FakeWorkspace workspace;
    fake.capture->setPreflight(c.preflight);
    fake.capture->setRequestGrants(c.grants);
    fake.capture->setSettingsURL(c.url);
    LiveScreenStreamerFactory factory(
        {*fake.capture, *fake.encoders, *fake.cursor, *fake.display, mainQueue}, &workspace,
        [&] { return std::make_shared<ManualQueue>(clock); });
    // The result is the preflight answer, even when the request is then granted. This call has to
    // precede the two checks below, since it makes the request and opens the page.
    EXPECT_EQ(factory.hasScreenPermission(), c.permitted);
    EXPECT_EQ(fake.capture->requestCount(), c.requests);
    EXPECT_EQ(workspace.openedURLs(), c.opened);
  }
}

// The queue a real host gives each streamer: its own thread, released from any thread,
// its own included. Released there, it cannot join itself: its maker does, before the maker
// is gone, so that no thread of it outlives the host.
TEST(ThreadQueuePerStreamer, CanBeReleasedOnItsOwnThread) {
  std::mutex mutex;
  std::vector<std::string> events;
  auto note = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  // Leaves a note when destroyed. Held through a shared_ptr, it notes once, when the last copy of
  // the closure that carries it is gone.
  struct NotesWhenDropped {
    explicit NotesWhenDropped(std::function<void()> note) : note(std::move(note)) {}
    ~NotesWhenDropped() { note(); }
    std::function<void()> note;
  };

  auto maker = std::make_unique<LiveScreenStreamerFactory::QueueMaker>(threadQueuePerStreamer());
  auto queue = (*maker)();
  std::promise<void> released;
  std::promise<void> finish;
  SerialQueue* raw = queue.get();
  // The task takes over the queue pointer, so the reset runs on the queue's own thread.
  // finish.wait() then keeps that thread busy until the test lets it go.
  raw->post(
      [queue = std::move(queue), &released, finish = finish.get_future().share(), &note]() mutable {
        queue.reset();
        released.set_value();
        finish.wait();
        note("the releasing task ended");
      });
  auto dropped =
      std::make_shared<NotesWhenDropped>([&] { note("the work behind it was dropped"); });
  raw->post([dropped = std::move(dropped)] {});
  ASSERT_EQ(released.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // Destroying the maker is expected to block, so it runs on another thread while the test
  // watches. The timeout below is therefore the wanted result until finish is set.
  auto makerGone = std::async(std::launch::async, [&] {
    maker.reset();
    note("the maker is gone");
  });
  EXPECT_EQ(makerGone.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the maker went while a thread of its queues still ran";
  finish.set_value();
  ASSERT_EQ(makerGone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(events,
            (std::vector<std::string>{"the releasing task ended", "the work behind it was dropped",
                                      "the maker is gone"}));
}

}  // namespace
}  // namespace tapdeck::testing
