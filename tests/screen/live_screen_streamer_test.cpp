/*
 * Drives one streamer through fake capture, encoder and phone on a virtual clock. A captured
 * picture becomes an encoder submission, which stays in the fake encoder until the test releases
 * it. It then goes to the phone as a numbered packet and takes up room in a send window until the
 * phone acknowledges that number. Work is posted to queues and runs only when the clock is driven,
 * so each test fixes the exact order of captures, outputs, acknowledgements and stops. The
 * submissions show what was encoded, the phone's messages and packets what was sent.
 */
#include "screen/live_screen_streamer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "screen/streamer_fixture.hpp"

namespace tapdeck::testing {
namespace {

using Reason = ScreenUnavailableReason;
using Status = CaptureFrameStatus;
using Started = ServerMessage::ScreenStarted;
using Unavailable = ServerMessage::ScreenUnavailable;

// --- Start and stop ---

TEST_F(StreamerTest, StartCapturesTheMainDisplayAtTheFittedSizeAndAnswersScreenStarted) {
  ScreenLog log;
  // Display 7 has 1440 x 900 points at scale 2, so 2880 x 1800 pixels. The request for 1170 x 2532
  // is limited by its width: 1800 * 1170 / 2880 is 731.25, which becomes the even 730.
  fake.capture->setDisplays({{.id = 5, .widthPoints = 800, .heightPoints = 600, .scale = 1.0},
                             {.id = 7, .widthPoints = 1440, .heightPoints = 900, .scale = 2.0}},
                            7);
  startStreaming(1170, 2532);

  ASSERT_EQ(fake.capture->started().size(), 1u);
  const auto started = fake.capture->started().front();
  EXPECT_EQ(started.display.id, 7u);
  EXPECT_EQ(started.configuration.width, 1170);
  EXPECT_EQ(started.configuration.height, 730);
  EXPECT_EQ(started.configuration.maxFramesPerSecond, 60);
  ASSERT_EQ(fake.encoders->madeSettings().size(), 1u);
  // Three bits a second for each pixel: 1170 * 730 * 3 = 2,562,300.
  EXPECT_EQ(fake.encoders->madeSettings().front().averageBitRate, 1170 * 730 * 3);
  EXPECT_EQ(phone->messagesOf<Started>(), (std::vector<Started>{{1170, 730}}));
  EXPECT_TRUE(phone->messagesOf<Unavailable>().empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"streaming 1170×730"});
}

TEST_F(StreamerTest, WithoutTheMainDisplayListedTheFirstIsCaptured) {
  // The main display is given as 9, which is neither of the two listed, so the choice falls back
  // to the first entry.
  fake.capture->setDisplays({{.id = 5, .widthPoints = 800, .heightPoints = 600, .scale = 1.0},
                             {.id = 7, .widthPoints = 1440, .heightPoints = 900, .scale = 2.0}},
                            9);
  // The request is larger than the display on both sides, so the answer stays at the display's own
  // 800 x 600 pixels.
  startStreaming(4000, 4000);
  ASSERT_EQ(fake.capture->started().size(), 1u);
  EXPECT_EQ(fake.capture->started().front().display.id, 5u);
  EXPECT_EQ(phone->messagesOf<Started>(), (std::vector<Started>{{800, 600}}));
}

// One way for the start to fail, with the single answer and the single log line it must give.
struct FailedStart {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and must reach the
  // platform through their argument.
  void (*arrange)(FakePlatform&);
  Reason reason;
  const char* logLine;
};

class FailedStartTest : public StreamerTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, AnswersScreenUnavailableLogsWhyAndLeavesNothingRunning) {
  ScreenLog log;
  // Must come before the start, because the start sequence meets the arranged failure while it
  // runs.
  GetParam().arrange(fake);
  startStreaming();
  // Compares the whole message list and not just one kind, so a ScreenStarted sent before the
  // failure would fail the test too.
  EXPECT_EQ(phone->messages(), std::vector<ServerMessage>{Unavailable{GetParam().reason}});
  EXPECT_EQ(log.lines(), std::vector<std::string>{GetParam().logLine});
  // This matters most when the encoder cannot be made: the encoder is made only after the capture
  // has started, so that capture has to be stopped again.
  EXPECT_EQ(fake.capture->runningCount(), 0u);
  // Frames that still arrive are ignored; the streamer stays idle until stopped.
  fake.capture->pushFrame(Status::complete, picture(1));
  // A second is longer than the 0.3 s refresh delay, so a refresh timer left behind by the failed
  // start would show up as a submission.
  clock.advance(seconds(1));
  EXPECT_TRUE(fake.encoders->submissions().empty());
}

const FailedStart failedStarts[] = {
    {"DisplaysCannotBeListed",
     [](FakePlatform& f) { f.capture->setDisplaysError("no connection to the display"); },
     Reason::failed, "capture: no connection to the display"},
    {"NoDisplay", [](FakePlatform& f) { f.capture->setDisplays({}, 1); }, Reason::failed,
     "capture: no display to capture"},
    {"DisplayWithoutSize",
     [](FakePlatform& f) {
       // The display is listed and can be chosen, but zero points give zero pixels at any scale,
       // so the failure comes from its size and not from an empty list.
       f.capture->setDisplays({{.id = 1, .widthPoints = 0, .heightPoints = 0, .scale = 1.0}}, 1);
     },
     Reason::failed, "capture: the display has no size"},
    {"CaptureFailsToStart",
     [](FakePlatform& f) { f.capture->setStartError("shared memory refused"); }, Reason::failed,
     "capture: shared memory refused"},
    {"CaptureRefusedWithoutPermission",
     [](FakePlatform& f) {
       f.capture->setStartError("not allowed");
       // This is what separates the case from the one before: a failed start is answered with
       // permission when the preflight is false, and with failed otherwise.
       f.capture->setPreflight(false);
     },
     Reason::permission, "capture: not allowed"},
    {"EncoderCannotBeMade", [](FakePlatform& f) { f.encoders->setMakeFailure(-12902); },
     Reason::failed, "encoder: the fake encoder refused, status -12902"},
};

// The case names become part of the test names, so GoogleTest needs them to be unique and without
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, FailedStartTest, ::testing::ValuesIn(failedStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamerTest, StopWhileTheCaptureStartsStopsItAgainAndSendsNothing) {
  // Keeps the capture's start pending, so that the stop falls between asking for the capture and
  // hearing that it runs.
  fake.capture->setHoldStarts(true);
  startStreaming();
  ASSERT_EQ(fake.capture->started().size(), 1u);  // waiting for the capture to start
  streamer->stop();
  clock.runUntilIdle();
  // The capture comes up after the stop. The streamer has to notice that it is no longer wanted
  // and end the capture, or it would run on with nobody to stop it.
  fake.capture->completeStarts();
  clock.runUntilIdle();
  capture(1);
  clock.advance(seconds(1));

  EXPECT_TRUE(phone->messages().empty());
  EXPECT_EQ(fake.capture->runningCount(), 0u);
  EXPECT_TRUE(fake.encoders->madeSettings().empty());
  EXPECT_TRUE(fake.encoders->submissions().empty());
}

TEST_F(StreamerTest, StopBeforeTheStartSequenceRunsAlsoSendsNothing) {
  // No queue has run between these calls, so the start sequence finds the streamer already stopped
  // when its turn comes.
  streamer->start(1280, 720);
  streamer->stop();
  streamer->stop();  // twice is harmless
  clock.runUntilIdle();
  capture(1);
  EXPECT_TRUE(phone->messages().empty());
  EXPECT_EQ(fake.capture->runningCount(), 0u);
  EXPECT_TRUE(fake.encoders->submissions().empty());
}

TEST_F(StreamerTest, StopEndsCaptureEncoderTimersAndOutputStillUnderWay) {
  startStreaming();
  // The picture is submitted but not released, so the encoder still holds an output when the stop
  // comes.
  capture(1);
  streamer->stop();
  clock.runUntilIdle();
  EXPECT_EQ(fake.capture->runningCount(), 0u);
  EXPECT_TRUE(fake.encoders->invalidated());
  // Messages such as ScreenStarted were sent before the stop, so the later check compares with
  // this count and not with zero.
  const auto sentAtStop = phone->messages().size();

  releaseAll();  // the invalidated encoder drops what it held
  // From here on, each kind of late event reaches the stopped streamer: a capture failure, an
  // acknowledgement, a key frame request and another stop. None of them may send a message or
  // start a timer.
  fake.capture->failRunning("gone");
  streamer->ack(1);
  streamer->requestKeyframe();
  streamer->stop();
  // Long enough for the 0.3 s refresh, the 2 s stall limit and the 3 s statistics interval to have
  // passed.
  clock.advance(seconds(5));
  EXPECT_TRUE(phone->packets().empty());
  EXPECT_EQ(phone->messages().size(), sentAtStop);  // no cursor reports, no unavailable
  EXPECT_EQ(clock.pendingCount(), 0u);              // no timer left behind
}

TEST_F(StreamerTest, CaptureEndingOnItsOwnAnswersScreenUnavailableFailed) {
  ScreenLog log;
  startStreaming();
  fake.capture->failRunning("the X server went away");
  clock.runUntilIdle();
  // The start had succeeded, so the phone already has a ScreenStarted and only messages of this
  // kind are compared. For the same reason the next check takes the last log line and not the
  // whole log.
  EXPECT_EQ(phone->messagesOf<Unavailable>(), std::vector<Unavailable>{{Reason::failed}});
  EXPECT_EQ(log.lines().back(), "stopped: the X server went away");
}

// Streamers are dropped by their owner while the encoder and the timers still hold work
// for them; nothing of it may reach a dead streamer.
TEST_F(StreamerTest, ReleasedStreamerTakesNoMoreWork) {
  startStreaming();
  capture(1);
  // Calls the fake directly, because the fixture's releaseAll would also run the queue and deliver
  // the output before the streamer is gone.
  fake.encoders->releaseAll();  // its output waits on the streamer's queue
  // Gives up the fixture's reference. If the queued output or a timer kept the streamer alive, the
  // packet would still go out when the clock moves.
  streamer.reset();
  clock.advance(seconds(1));
  EXPECT_TRUE(phone->packets().empty());
}

// --- Frames and packets ---

TEST_F(StreamerTest, OnlyCompleteFramesAreEncoded) {
  startStreaming();
  for (auto status :
       {Status::idle, Status::blank, Status::suspended, Status::started, Status::stopped}) {
    // Marker 9 is used nowhere else in this test, so a wrongly encoded picture would be recognised
    // in the list at the end.
    capture(9, status);
  }
  // A complete status alone is not enough: without a picture there is nothing to encode, and the
  // null pointer must not be followed.
  fake.capture->pushFrame(Status::complete, nullptr);
  clock.runUntilIdle();
  EXPECT_TRUE(fake.encoders->submissions().empty());
  capture(1);
  EXPECT_EQ(encodedMarkers(), std::vector<int>{1});
}

TEST_F(StreamerTest, FirstPacketIsKeyFrameOneWithParameterSetsTheNextCarryNone) {
  startStreaming();
  capture(1);
  releaseAll();
  ack(1);
  capture(2);
  releaseAll();

  const auto packets = phone->packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].frame, 1u);
  EXPECT_TRUE(packets[0].isKeyframe);
  // A decoder needs both parameter sets before it can read a picture, so they travel with the key
  // frame.
  EXPECT_EQ(packets[0].parameterSets,
            (std::vector<Bytes>{FakeVideoEncoderFactory::sequenceParameterSet,
                                FakeVideoEncoderFactory::pictureParameterSet}));
  // The fake encoder fills its sample with the picture's marker, 100 bytes unless told otherwise,
  // so the content shows which picture a packet carries.
  EXPECT_EQ(packets[0].sample, Bytes(100, 1));
  EXPECT_EQ(packets[1].frame, 2u);
  EXPECT_FALSE(packets[1].isKeyframe);
  EXPECT_TRUE(packets[1].parameterSets.empty());
  EXPECT_EQ(packets[1].sample, Bytes(100, 2));
  const auto submissions = fake.encoders->submissions();
  EXPECT_TRUE(submissions[0].forceKeyframe);
  EXPECT_FALSE(submissions[1].forceKeyframe);
  // Presentation times have to rise from one submission to the next, even though the virtual clock
  // was not advanced between the two captures.
  EXPECT_LT(submissions[0].presentationTime, submissions[1].presentationTime);
}

TEST_F(StreamerTest, RequestKeyframeBeforeAnyFrameMarksTheNextOne) {
  startStreaming();
  // There is no earlier picture to encode again, so the request can only wait for the first
  // capture. That one is a key frame in any case, which is why the second frame is the telling
  // one.
  streamer->requestKeyframe();
  clock.runUntilIdle();
  EXPECT_TRUE(fake.encoders->submissions().empty());
  capture(1);
  releaseAll();
  ack(1);
  capture(2);  // the request was used up by the first frame
  ASSERT_EQ(fake.encoders->submissions().size(), 2u);
  EXPECT_TRUE(fake.encoders->submissions()[0].forceKeyframe);
  EXPECT_FALSE(fake.encoders->submissions()[1].forceKeyframe);
}

TEST_F(StreamerTest, RequestKeyframeReencodesTheLastFrameAtOnceEvenWithTheWindowFull) {
  startStreaming();
  // A frame is let through while at most seven packets are unacknowledged, so eight close the
  // window.
  sendUnacknowledged(8);
  capture(20);  // held back
  streamer->requestKeyframe();
  clock.runUntilIdle();
  const auto submissions = fake.encoders->submissions();
  // The request goes past the window: a ninth submission is made although eight packets are still
  // unacknowledged.
  ASSERT_EQ(submissions.size(), 9u);
  // The picture encoded again is 8, the last one submitted. Picture 20 is newer but goes on
  // waiting for room.
  EXPECT_EQ(submissions.back().frame->y.front(), 8);
  EXPECT_TRUE(submissions.back().forceKeyframe);
  releaseAll();
  EXPECT_TRUE(phone->packets().back().isKeyframe);
  EXPECT_EQ(phone->packets().back().frame, 9u);
}

TEST_F(StreamerTest, RejectedFrameSendsNothingAndNumbersStayConsecutive) {
  startStreaming();
  capture(1);
  // The encoder reports an error for picture 1 instead of giving a sample.
  ASSERT_TRUE(fake.encoders->releaseNext(-12911));
  clock.runUntilIdle();
  EXPECT_TRUE(phone->packets().empty());
  capture(2);
  releaseAll();
  const auto packets = phone->packets();
  ASSERT_EQ(packets.size(), 1u);
  // The failed picture used up no number. A gap here would look to the phone like a lost packet.
  EXPECT_EQ(packets[0].frame, 1u);
  EXPECT_EQ(packets[0].sample, Bytes(100, 2));
}

TEST_F(StreamerTest, FrameNumbersWrapAndStayAcknowledgeable) {
  // Sets the last number used, not the next one, so the first packet is 0xFFFFFFFF and the second
  // is 0.
  streamer->setFrameNumberForTesting(0xFFFFFFFE);
  startStreaming();
  sendUnacknowledged(8);  // 0xFFFFFFFF, 0, 1, ..., 6: the window is full
  capture(30);
  EXPECT_EQ(fake.encoders->submissions().size(), 8u);
  // Packet 0 is the second of the eight. Its acknowledgement leaves seven in flight, which lets
  // the waiting picture 30 out as number 7.
  ack(0);  // the wrapped number frees its slot
  releaseAll();
  std::vector<std::uint32_t> numbers;
  for (const auto& packet : phone->packets()) numbers.push_back(packet.frame);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0xFFFFFFFF, 0, 1, 2, 3, 4, 5, 6, 7}));
}

// --- Flow control ---

TEST_F(StreamerTest, WindowHoldsFramesBackByCountAndBytes) {
  // inFlight packets of sampleSize bytes each are left unacknowledged, and encoded tells whether
  // one more picture still gets through.
  struct Case {
    std::size_t sampleSize;
    int inFlight;
    bool encoded;
  };
  // The window is open while at most 7 packets and fewer than 65,536 bytes are unacknowledged. The
  // last case fixes what is counted: two samples of 32,767 make 65,534, so even two bytes of
  // packet header added to the sum would close it.
  const Case cases[] = {
      {1000, 7, true},                       // 7 entries, 7,000 bytes
      {1000, 8, false},                      // more than 7
      {80000, 1, false},                     // one big key frame
      {60000, 1, true},  {32768, 2, false},  // exactly 65,536 is not below the limit
      {32767, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inFlight << " of " << c.sampleSize << " bytes");
    // Each case needs an empty window, hence a new streamer. The fixture's own streamer is never
    // started here, so it takes none of the pictures.
    auto phoneHere = std::make_shared<RecordingPeer>();
    auto streamerHere = LiveScreenStreamer::make(services(), queue, phoneHere, pointer);
    streamerHere->start(1280, 720);
    clock.runUntilIdle();
    // Must be set before the first picture of the case is encoded, as the size applies to the
    // samples the encoder makes.
    fake.encoders->setSampleSize(c.sampleSize);
    sendUnacknowledged(c.inFlight);
    capture(100);
    const auto markers = encodedMarkers();
    // Submissions of earlier cases are still in the list, so only the last one counts. Each case
    // sends at least one picture with a marker from 1 to 8 first, so a 100 at the end is always
    // its own.
    EXPECT_EQ(!markers.empty() && markers.back() == 100, c.encoded);
    // Without this stop the streamer would also take the pictures of the next case and add its own
    // submissions.
    streamerHere->stop();
    clock.runUntilIdle();
  }
}

TEST_F(StreamerTest, HeldBackFramesKeepOnlyTheNewestUntilAnAcknowledgementMakesRoom) {
  ScreenLog log;
  startStreaming();
  sendUnacknowledged(8);
  // Each of these three pictures replaces the one waiting before it, so only 22 is left when room
  // appears.
  capture(20);
  capture(21);
  capture(22);
  EXPECT_EQ(fake.encoders->submissions().size(), 8u);

  ack(99);  // never sent: changes nothing
  ack(3);   // any one frees a slot
  ack(3);   // a second time: nothing more
  EXPECT_EQ(encodedMarkers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 22}));

  // Three skips show in the next statistics line.
  clock.advance(seconds(3));
  // A statistics line is written when a packet goes out, so the output of picture 22 was kept back
  // until three seconds had passed. All three held pictures count as skipped, including 22, which
  // was sent later.
  releaseAll();
  EXPECT_TRUE(log.lines().back().ends_with("keyframes 1, skipped 3")) << log.lines().back();
}

TEST_F(StreamerTest, StallOfMoreThanTwoSecondsGivesTheWindowUpAndForcesAKeyFrame) {
  startStreaming();
  // All eight go out at the same virtual instant, so the next step makes each of them exactly 2.0
  // s old.
  sendUnacknowledged(8);
  clock.advance(seconds(2.0));
  capture(20);  // 2.0 s is not more than 2.0 s: still held
  clock.advance(seconds(0.01));
  capture(21);  // now the window is given up, but this frame stays held
  EXPECT_EQ(fake.encoders->submissions().size(), 8u);

  capture(22);  // finds the window empty
  ASSERT_EQ(fake.encoders->submissions().size(), 9u);
  EXPECT_EQ(encodedMarkers().back(), 22);
  // The phone may never have received the packets given up, so the next picture must not depend on
  // them.
  EXPECT_TRUE(fake.encoders->submissions().back().forceKeyframe);
  releaseAll();
  EXPECT_TRUE(phone->packets().back().isKeyframe);

  // Acknowledgements of given-up packets change nothing, and the frame held from before the
  // reset, older than the one just sent, is not sent after it.
  ack(1);
  // Packet 9 is the one that carries picture 22, so this acknowledgement is a real one and makes
  // room. If picture 21 were still waiting, it would go out here.
  ack(9);
  EXPECT_EQ(fake.encoders->submissions().size(), 9u);
}

TEST_F(StreamerTest, StillScreenIsRefreshedOnceAfterThreeTenthsOfASecond) {
  startStreaming();
  capture(1);
  releaseAll();
  ack(1);
  clock.advance(seconds(0.2));
  capture(2);  // pushes the refresh back
  releaseAll();
  ack(2);
  // The time is now 0.49 s. The refresh of picture 1, due at 0.3 s, was replaced, and that of
  // picture 2 is due at 0.2 + 0.3 = 0.5 s. The next step reaches 0.51 s.
  clock.advance(seconds(0.29));
  EXPECT_EQ(fake.encoders->submissions().size(), 2u);
  clock.advance(seconds(0.02));
  ASSERT_EQ(fake.encoders->submissions().size(), 3u);
  // A refresh encodes the last picture again as an ordinary frame and takes the next packet
  // number, 3.
  EXPECT_EQ(encodedMarkers().back(), 2);
  EXPECT_FALSE(fake.encoders->submissions().back().forceKeyframe);
  releaseAll();
  ack(3);
  clock.advance(seconds(5));  // a refresh schedules no other
  EXPECT_EQ(fake.encoders->submissions().size(), 3u);
  EXPECT_FALSE(phone->packets().back().isKeyframe);
}

TEST_F(StreamerTest, RefreshWaitsForNothingWhenTheWindowIsFull) {
  startStreaming();
  sendUnacknowledged(8);
  // The refresh comes due at 0.3 s, while all eight packets are still unacknowledged, and is
  // dropped.
  clock.advance(seconds(1));
  ack(1);  // room again, but the refresh has passed and is not retried
  clock.advance(seconds(1));
  EXPECT_EQ(fake.encoders->submissions().size(), 8u);
}

TEST_F(StreamerTest, StatisticsAreLoggedOnlyWhenAPacketComesThreeSecondsAfterTheLastLine) {
  ScreenLog log;
  startStreaming();
  // Looks for a part found only in statistics lines, so the line about the stream starting is not
  // counted.
  const auto statsLines = [&] {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(" fps, ") != std::string::npos;
    });
  };
  for (int second = 1; second <= 7; ++second) {
    clock.advance(seconds(1));
    capture(static_cast<std::uint8_t>(second));
    releaseAll();
    // The number is read from the packet and not from the loop counter, because the refresh 0.3 s
    // after a capture uses up a number as well.
    ack(static_cast<std::uint32_t>(phone->packets().back().frame));
  }
  // The packet at 7 s comes only one second after the second line and writes none.
  EXPECT_EQ(statsLines(), 2);  // at 3 s and at 6 s
}

}  // namespace
}  // namespace tapdeck::testing
