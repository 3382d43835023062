// The real host on a private X server (`tapdeck --headless --platform linux`) streams its
// screen to a phone in this process: the video decodes (libavcodec) to the picture drawn on
// the display, follows a change drawn later, and `cursor` reports follow `moveAbsolute`.
#include <gtest/gtest.h>

#if TAPDECK_HAVE_AVCODEC

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/remote_client.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "support/desktop_host_test.hpp"
#include "support/h264_decoder.hpp"
#include "support/host_process.hpp"
#include "support/pair_in_process.hpp"
#include "support/test_picture.hpp"
#include "x11/screen_test_display.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::H264Decoder;
using testing::ScreenPainter;
using SteadyClock = std::chrono::steady_clock;

using testing::patience;
// Small enough for the sanitizer builds; the phone asks for exactly this, so the stream is
// the display pixel for pixel.
constexpr int width = 640;
constexpr int height = 480;

// Draws an I420 picture on the root window, converted to RGB with the BT.601 studio-range
// inverse of what the capture applies. In strips: one request must stay under the server's
// request size limit.
void drawPicture(ScreenPainter& painter, const VideoFrame& picture) {
  const auto clamp = [](double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  };
  constexpr int strip = 32;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(picture.width) * strip * 4);
  for (int top = 0; top < picture.height; top += strip) {
    const int rows = std::min(strip, picture.height - top);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < picture.width; ++column) {
        const auto at = [&](const std::vector<std::uint8_t>& plane, int planeWidth, int x, int y) {
          return static_cast<double>(plane[static_cast<std::size_t>(y) * planeWidth + x]);
        };
        const int y = top + row;
        const double luma = 1.164 * (at(picture.y, picture.width, column, y) - 16);
        const double u = at(picture.u, picture.width / 2, column / 2, y / 2) - 128;
        const double v = at(picture.v, picture.width / 2, column / 2, y / 2) - 128;
        std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * picture.width + column) * 4];
        pixel[0] = clamp(luma + 2.018 * u);
        pixel[1] = clamp(luma - 0.813 * v - 0.391 * u);
        pixel[2] = clamp(luma + 1.596 * v);
        pixel[3] = 0;
      }
    }
    xcb_gcontext_t gc = xcb_generate_id(painter.connection());
    xcb_create_gc(painter.connection(), gc, painter.root(), 0, nullptr);
    xcb_put_image(painter.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, painter.root(), gc,
                  static_cast<std::uint16_t>(picture.width), static_cast<std::uint16_t>(rows), 0,
                  static_cast<std::int16_t>(top), 0, 24,
                  static_cast<std::uint32_t>(rows) * picture.width * 4, pixels.data());
    xcb_free_gc(painter.connection(), gc);
  }
  painter.sync();
}

double lumaPsnr(const VideoFrame& a, const VideoFrame& b) {
  if (a.width != b.width || a.height != b.height || a.y.size() != b.y.size()) return 0;
  return testing::planePsnr(a.y.data(), b.y.data(), a.y.size());
}

// The mean luma of a rectangle of a picture.
double meanLuma(const VideoFrame& picture, int x, int y, int w, int h) {
  double sum = 0;
  for (int row = y; row < y + h; ++row) {
    for (int column = x; column < x + w; ++column) {
      sum += picture.y[static_cast<std::size_t>(row) * picture.width + column];
    }
  }
  return sum / (w * h);
}

// A phone that acknowledges every packet at once, as a real one does, and decodes it; or,
// with acknowledges unset, one that never acknowledges.
class StreamingPhone {
 public:
  StreamingPhone(std::uint16_t port, const ClientConnection::Options& options,
                 bool acknowledges = true)
      : client_({"127.0.0.1", port}, options), acknowledges_(acknowledges) {}

  bool established() { return client_.waitForEstablished(patience).ok(); }
  void send(const ClientMessage& message) { client_.send(message); }

  // Handles the host's messages until done holds, the deadline passes or the host closes;
  // whether done held.
  bool runUntil(const std::function<bool()>& done, SteadyClock::duration timeout = patience) {
    const auto deadline = SteadyClock::now() + timeout;
    while (!done()) {
      if (closed || SteadyClock::now() >= deadline) return false;
      auto event = client_.next(50ms);
      if (!event) continue;
      if (auto* screen = std::get_if<ClientConnection::ScreenReceived>(&*event)) {
        if (acknowledges_) client_.send(ClientMessage::ScreenAck{screen->packet.frame});
        if (!firstPacket) firstPacket = screen->packet;
        ++packets;
        const EncodedFrame encoded{screen->packet.isKeyframe, screen->packet.parameterSets,
                                   screen->packet.sample};
        for (auto& picture : decoder_.decode(encoded)) latest = std::move(picture.frame);
      } else if (auto* received = std::get_if<ClientConnection::Received>(&*event)) {
        const ServerMessage& message = received->message;
        if (const auto* cursor = message.as<ServerMessage::Cursor>()) cursors.push_back(*cursor);
        if (const auto* started = message.as<ServerMessage::ScreenStarted>()) {
          this->started = *started;
        }
        if (message.as<ServerMessage::ScreenUnavailable>()) unavailable = true;
      } else if (std::holds_alternative<ClientConnection::Closed>(*event)) {
        closed = true;
      }
    }
    return true;
  }

  std::optional<ServerMessage::ScreenStarted> started;
  bool unavailable = false;
  bool closed = false;
  std::optional<ScreenPacket> firstPacket;
  int packets = 0;
  std::optional<VideoFrame> latest;  // the last picture decoded
  std::vector<ServerMessage::Cursor> cursors;

 private:
  RemoteClient client_;
  bool acknowledges_;
  H264Decoder decoder_;
};

// Each test has an X server of the display's size and a host of its own, with one phone
// paired in this process.
class HostScreenTest : public testing::DesktopHostTest {
 protected:
  HostScreenTest()
      : DesktopHostTest({.directory = "tapdeck-x11-screen",
                         .size = std::to_string(width) + "x" + std::to_string(height)}) {}

  void SetUp() override {
    DesktopHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    painter = std::make_unique<ScreenPainter>(server->display());
    startHost();

    resume = testing::pairInProcess(*host, "Phone");
  }

  // A resumed phone that has asked for the screen at the display's own size.
  std::unique_ptr<StreamingPhone> startStreaming(std::optional<ClientConnection::Options> as = {},
                                                 bool acknowledges = true) {
    auto phone = std::make_unique<StreamingPhone>(host->port(), as.value_or(resume), acknowledges);
    if (!phone->established()) return nullptr;
    phone->send(ClientMessage::StartScreen{width, height});
    return phone;
  }

  std::unique_ptr<ScreenPainter> painter;
  ClientConnection::Options resume;
};

TEST_F(HostScreenTest, StreamShowsTheDrawnPictureAndThenAChange) {
  const auto picture = testing::makeTestPicture(width, height);
  drawPicture(*painter, *picture);
  auto phone = startStreaming();
  ASSERT_NE(phone, nullptr);

  ASSERT_TRUE(phone->runUntil([&] { return phone->firstPacket && phone->latest; }))
      << "packets: " << phone->packets << ", unavailable: " << phone->unavailable << "\nhost log:\n"
      << host->process().output(ChildProcess::Stream::err);
  ASSERT_TRUE(phone->started);
  EXPECT_EQ(phone->started->width, width);
  EXPECT_EQ(phone->started->height, height);

  // A phone can start decoding at the first packet: a key frame with its SPS (High profile)
  // and PPS.
  const ScreenPacket& first = *phone->firstPacket;
  EXPECT_TRUE(first.isKeyframe);
  ASSERT_EQ(first.parameterSets.size(), 2u);
  ASSERT_GE(first.parameterSets[0].size(), 2u);
  ASSERT_GE(first.parameterSets[1].size(), 1u);
  EXPECT_EQ(first.parameterSets[0][0] & 0x1f, 7);
  EXPECT_EQ(first.parameterSets[0][1], 100);  // profile_idc
  EXPECT_EQ(first.parameterSets[1][0] & 0x1f, 8);

  ASSERT_EQ(phone->latest->width, width);
  ASSERT_EQ(phone->latest->height, height);
  const double firstPsnr = lumaPsnr(*phone->latest, *picture);
  EXPECT_GE(firstPsnr, 30.0) << "the first decoded picture";

  // A rectangle drawn over the top-left bars shows up in a later picture, the rest unchanged.
  constexpr int x = 48, y = 64, side = 96;
  constexpr std::uint32_t green = 0x20c040;
  const double drawn = testing::studioYuv(green).y;
  ASSERT_GT(std::abs(meanLuma(*picture, x, y, side, side) - drawn), 20.0);
  VideoFrame changed = *picture;
  for (int row = y; row < y + side; ++row) {
    std::fill_n(changed.y.begin() + row * width + x, side, static_cast<std::uint8_t>(drawn));
  }
  painter->fill(x, y, side, side, green);
  const int packetsBefore = phone->packets;
  const bool shown = phone->runUntil([&] {
    return phone->packets > packetsBefore &&
           std::abs(meanLuma(*phone->latest, x, y, side, side) - drawn) < 4;
  });
  EXPECT_TRUE(shown) << "mean luma of the rectangle: " << meanLuma(*phone->latest, x, y, side, side)
                     << ", drawn: " << drawn;
  EXPECT_GE(lumaPsnr(*phone->latest, changed), 30.0);
}

TEST_F(HostScreenTest, CursorReportsFollowMoveAbsolute) {
  auto phone = startStreaming();
  ASSERT_NE(phone, nullptr);
  struct Target {
    double x, y;
  };
  const Target targets[] = {{0.25, 0.75}, {0.9, 0.1}, {0, 1}};
  std::int64_t moves = 0;
  for (const Target& target : targets) {
    SCOPED_TRACE(std::to_string(target.x) + ", " + std::to_string(target.y));
    phone->send(ClientMessage::MoveAbsolute{target.x, target.y});
    ++moves;
    // The first report that counts this move has the pointer where the move put it.
    const auto counted = [&] {
      return std::find_if(phone->cursors.begin(), phone->cursors.end(),
                          [&](const auto& cursor) { return cursor.applied >= moves; });
    };
    ASSERT_TRUE(phone->runUntil([&] { return counted() != phone->cursors.end(); }))
        << phone->cursors.size() << " reports, unavailable: " << phone->unavailable;
    const auto report = *counted();
    EXPECT_EQ(report.applied, moves);
    EXPECT_NEAR(report.x, target.x, 1.0 / width);
    EXPECT_NEAR(report.y, target.y, 1.0 / height);
  }
}

// A phone that never acknowledges gets no more than the window allows, and holds up no other.
TEST_F(HostScreenTest, APhoneThatNeverAcknowledgesHoldsUpNoOther) {
  auto silent = startStreaming(testing::pairInProcess(*host, "Silent"), /*acknowledges=*/false);
  ASSERT_NE(silent, nullptr);
  auto phone = startStreaming();
  ASSERT_NE(phone, nullptr);

  // The screen changes all the while. The silent phone's window opens again only two seconds
  // after its first packet (the stall rule), so within 1.5 s of it at most 8 arrive.
  std::optional<SteadyClock::time_point> silentFirst;
  int silentEarly = 0;
  const auto never = [] { return false; };
  const auto end = SteadyClock::now() + 3s;
  for (int step = 0; SteadyClock::now() < end; ++step) {
    painter->fill(8 * (step % 60), 300, 64, 64, step % 2 == 0 ? 0xff0000u : 0x0000ffu);
    phone->runUntil(never, 20ms);
    silent->runUntil(never, 20ms);
    if (!silentFirst && silent->packets > 0) silentFirst = SteadyClock::now();
    if (silentFirst && SteadyClock::now() - *silentFirst < 1500ms) silentEarly = silent->packets;
  }
  EXPECT_GE(silentEarly, 1);
  EXPECT_LE(silentEarly, 8) << "more unacknowledged packets than the window allows";
  EXPECT_FALSE(silent->closed);
  EXPECT_GE(phone->packets, 20) << "the acknowledging phone was held up";
}

}  // namespace
}  // namespace tapdeck

#endif  // TAPDECK_HAVE_AVCODEC
