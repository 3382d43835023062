#include <gtest/gtest.h>

#include "app/model_doubles.hpp"
#include "screen/screen_streamer.hpp"

namespace tapdeck::testing {
namespace {

// Until capture exists, a phone that asks for the screen is told it failed, once per start.
TEST(PlaceholderStreamerTest, StartAnswersScreenUnavailableFailedUntilStopped) {
  PlaceholderScreenStreamerFactory factory;
  TestPeer phone("Anna");
  EXPECT_TRUE(factory.hasScreenPermission());
  FakeInputEventPoster poster;
  SystemClock clock;
  auto streamer = factory.make(phone.peer, std::make_shared<PointerState>(poster, clock));
  streamer->start(800, 600);
  streamer->ack(1);
  streamer->requestKeyframe();
  EXPECT_EQ(phone.sent(), std::vector<ServerMessage>{
                              ServerMessage::ScreenUnavailable{ScreenUnavailableReason::failed}});
  streamer->stop();
  streamer->start(800, 600);
  EXPECT_EQ(phone.sent().size(), 1u);
}

}  // namespace
}  // namespace tapdeck::testing
