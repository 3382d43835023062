#include "platform/fake/fake_input_event_poster.hpp"
#include "platform/dropped_presses.hpp"
#include "platform/fake/fake_platform.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tapdeck {
namespace {

using nlohmann::json;

class EventLogTest : public ::testing::Test {
 protected:
  EventLogTest() {
    // mkdtemp replaces the X characters in place, so the name must be in a writable string, which
    // afterwards holds the real directory. A fresh directory for each test keeps logs from mixing.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tapdeck-events-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    path_ = dir_ / "events.jsonl";
  }
  ~EventLogTest() override { std::filesystem::remove_all(dir_); }

  // Reads the file anew on each call. A missing file gives an empty list, and a line that is not
  // complete JSON makes parse throw, which fails the test.
  std::vector<json> lines() const {
    std::ifstream file(path_);
    std::vector<json> result;
    for (std::string line; std::getline(file, line);) result.push_back(json::parse(line));
    return result;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

InputEvent event(InputEventType type) {
  InputEvent e;
  e.type = type;
  return e;
}

// A release is the same event with another type, so key(true, 12) and key(false, 12) form a pair
// matched by code.
InputEvent key(bool down, std::uint16_t code) {
  InputEvent e = event(down ? InputEventType::keyDown : InputEventType::keyUp);
  e.keyCode = code;
  return e;
}

TEST_F(EventLogTest, EveryPostedEventIsOneJsonLineWithTheFieldsOfItsType) {
  auto log = EventLog::open(path_);
  ASSERT_TRUE(log) << log.error().message();
  FakeInputEventPoster poster(*log);

  struct Case {
    InputEvent event;
    json expected;
  };
  // The comparison is of whole objects, so a field too many fails just like a missing one. A drag
  // has deltas but no clickState, and a button release has clickState but no deltas.
  std::vector<Case> cases;
  {
    InputEvent e = event(InputEventType::leftMouseDragged);
    e.location = {10.5, -2};
    e.deltaX = 5;
    e.deltaY = -3;
    cases.push_back({e,
                     {{"event", "leftMouseDragged"},
                      {"x", 10.5},
                      {"y", -2.0},
                      {"button", 0},
                      {"deltaX", 5},
                      {"deltaY", -3}}});
  }
  {
    InputEvent e = event(InputEventType::otherMouseUp);
    e.location = {1, 2};
    e.mouseButton = 2;
    e.clickState = 3;
    cases.push_back(
        {e, {{"event", "otherMouseUp"}, {"x", 1.0}, {"y", 2.0}, {"button", 2}, {"clickState", 3}}});
  }
  {
    InputEvent e = event(InputEventType::scrollWheel);
    e.wheel1 = -7;
    e.wheel2 = 2;
    e.continuous = true;
    // scrollPhase is left unset and still expected as 0, so a scroll line has its full set of
    // fields whatever their values.
    e.momentumPhase = 3;
    cases.push_back({e,
                     {{"event", "scrollWheel"},
                      {"wheel1", -7},
                      {"wheel2", 2},
                      {"continuous", true},
                      {"scrollPhase", 0},
                      {"momentumPhase", 3}}});
  }
  {
    InputEvent e = event(InputEventType::keyDown);
    e.keyCode = 123;
    e.flags = 0xB20000;
    // No text field is expected here, since the event was given none.
    cases.push_back({e, {{"event", "keyDown"}, {"keyCode", 123}, {"flags", 0xB20000}}});
  }
  {
    // Typed text, a pair of surrogates among it, is written as UTF-8.
    InputEvent e = event(InputEventType::keyUp);
    // The quotes and the newline must be escaped in the file, or one event would break its line.
    // The last character is two UTF-16 units and becomes four UTF-8 bytes.
    e.text = u"h\u00E9\"x\"\n\U0001F600";
    cases.push_back(
        {e,
         {{"event", "keyUp"}, {"keyCode", 0}, {"flags", 0}, {"text", "h\u00E9\"x\"\n\U0001F600"}}});
  }
  {
    InputEvent e = event(InputEventType::systemDefined);
    e.flags = 0xA00;
    e.subtype = 8;
    e.data1 = 0x70A00;
    e.data2 = -1;
    cases.push_back({e,
                     {{"event", "systemDefined"},
                      {"flags", 0xA00},
                      {"subtype", 8},
                      {"data1", 0x70A00},
                      {"data2", -1}}});
  }
  for (const auto& c : cases) EXPECT_TRUE(poster.post(c.event, {}));

  // The log is still open at this point, so each line must have reached the file by the time
  // post() returned.
  const auto written = lines();
  ASSERT_EQ(written.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(written[i], cases[i].expected) << i;
  ASSERT_EQ(poster.events().size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(poster.events()[i], cases[i].event);
}

TEST(FakeInputEventPosterTest, MovesCarryTheCursorAndRefusedEventsLeaveNoTrace) {
  FakeInputEventPoster poster;
  InputEvent move = event(InputEventType::mouseMoved);
  move.location = {30, 40};
  InputEvent press = event(InputEventType::leftMouseDown);
  press.location = {500, 500};

  EXPECT_EQ(poster.cursorLocation(), (DisplayPoint{0, 0}));
  poster.post(move, {});
  poster.post(press, {});
  // Only the move set the cursor. The press at 500, 500 was recorded but left it at 30, 40.
  EXPECT_EQ(poster.cursorLocation(), (DisplayPoint{30, 40})) << "a press does not move";

  // A refused event returns false, is not recorded and does not move the cursor, so the count
  // stays at the two events from before.
  poster.setRefusing(true);
  move.location = {1, 1};
  EXPECT_FALSE(poster.post(move, {}));
  EXPECT_EQ(poster.events().size(), 2u);
  EXPECT_EQ(poster.cursorLocation(), (DisplayPoint{30, 40}));

  poster.setCursorLocation(std::nullopt);
  EXPECT_EQ(poster.cursorLocation(), std::nullopt);
  // By default a gesture is reported as not performed, yet it is recorded. That is why both
  // gestures are in the list below, unlike refused events.
  EXPECT_FALSE(poster.performGesture(DesktopGesture::spaceLeft, {}));
  poster.setPerformsGestures(true);
  EXPECT_TRUE(poster.performGesture(DesktopGesture::showDesktop, {}));
  EXPECT_EQ(poster.gestures(),
            (std::vector<DesktopGesture>{DesktopGesture::spaceLeft, DesktopGesture::showDesktop}));
}

// A host left on this poster for days (one without a desktop) must not keep every event.
TEST(FakeInputEventPosterTest, MemoryKeepsTheLatestEventsAndSaysSoOnce) {
  const std::size_t limit = FakeInputEventPoster::maxRecordedEvents;
  FakeInputEventPoster poster;
  // Made before the first post, so that the message logged when the limit is passed is captured.
  testing::LogCapture log("input");
  for (std::size_t i = 0; i < limit + 5; ++i) {
    InputEvent move = event(InputEventType::mouseMoved);
    // The delta serves as a serial number. With limit + 5 events numbered from 0, numbers 0 to 4
    // are pushed out, leaving 5 at the front and limit + 4 at the back.
    move.deltaX = static_cast<std::int64_t>(i);
    poster.post(move, {});
  }
  const auto kept = poster.events();
  ASSERT_EQ(kept.size(), limit);
  EXPECT_EQ(kept.front().deltaX, 5);
  EXPECT_EQ(kept.back().deltaX, static_cast<std::int64_t>(limit + 4));
  // Five events were pushed out but one message is expected, so a long-running host does not fill
  // its log.
  EXPECT_EQ(log.linesWith("latest"), 1);
}

// Dropping a phone's waiting input keeps the releases of what it pressed before.
TEST(DroppedPressesTest, OnlyReleasesOfPressesCarriedOutStay) {
  auto withText = [](InputEventType type) {
    InputEvent e = event(type);
    e.text = u"ab";
    return e;
  };
  auto button = [](InputEventType type, std::int32_t number) {
    InputEvent e = event(type);
    e.mouseButton = number;
    return e;
  };
  auto media = [](std::int64_t type, std::int64_t state) {
    InputEvent e = event(InputEventType::systemDefined);
    // The type sits above bit 16 and the state above bit 8, so media(16, 0xA) is 0x100A00. In the
    // table, state 0xA acts as the press and 0xB as the release.
    e.data1 = type << 16 | state << 8;
    return e;
  };
  struct Case {
    const char* name;
    std::vector<InputEvent> waiting;  // in order
    // One answer for each waiting event, at the same position.
    std::vector<bool> kept;
  };
  // A release with no press before it in the list belongs to a press already carried out, so it
  // stays, or the key would remain held. In the first case the release of 56 stays, while 12 loses
  // both its press and its release. Buttons and media keys are paired by number in the same way:
  // releasing button 3 stays although button 2 is waiting.
  const Case cases[] = {
      {"a key released after its press was carried out",
       {key(false, 56), key(true, 12), key(false, 12)},
       {true, false, false}},
      {"a button, and another whose press waits too",
       {event(InputEventType::leftMouseUp), event(InputEventType::rightMouseDown),
        event(InputEventType::rightMouseUp)},
       {true, false, false}},
      {"other buttons by number",
       {button(InputEventType::otherMouseDown, 2), button(InputEventType::otherMouseUp, 3),
        button(InputEventType::otherMouseUp, 2)},
       {false, true, false}},
      {"media keys by type", {media(16, 0xA), media(3, 0xB), media(16, 0xB)}, {false, true, false}},
      {"text, moves and scrolls all go",
       {withText(InputEventType::keyDown), withText(InputEventType::keyUp),
        event(InputEventType::mouseMoved), event(InputEventType::scrollWheel)},
       {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since keeps() remembers the presses it has dropped and they
    // would affect the next case.
    DroppedPresses presses;
    std::vector<bool> kept;
    for (const InputEvent& e : c.waiting) kept.push_back(presses.keeps(e));
    EXPECT_EQ(kept, c.kept);
  }
}

// Tests outside the process read these names: they are the phone's words for the actions.
TEST_F(EventLogTest, TheFakePlatformLogsPowerActionsBesideInput) {
  auto log = EventLog::open(path_);
  ASSERT_TRUE(log) << log.error().message();
  FakePlatform fake = makeFakePlatform(*log);
  const std::pair<DesktopPowerAction, const char*> cases[] = {
      {DesktopPowerAction::lock, "lock"},       {DesktopPowerAction::displaySleep, "displaySleep"},
      {DesktopPowerAction::sleep, "sleep"},     {DesktopPowerAction::logOut, "logOut"},
      {DesktopPowerAction::restart, "restart"}, {DesktopPowerAction::shutDown, "shutDown"},
  };
  std::vector<json> expected;
  std::vector<DesktopPowerAction> performed;
  for (const auto& [action, name] : cases) {
    fake.platform.power->perform(action);
    expected.push_back({{"event", "power"}, {"action", name}});
    performed.push_back(action);
  }
  // An input event after the power actions shows that both go to one file, in the order they
  // happened.
  fake.platform.input->post(event(InputEventType::mouseMoved), {});
  const auto written = lines();
  ASSERT_EQ(written.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<json>(written.begin(), written.end() - 1), expected);
  EXPECT_EQ(written.back().value("event", ""), "mouseMoved");
  // The typed handle keeps the same actions in memory, in order.
  EXPECT_EQ(fake.power->performed, performed);
}

TEST_F(EventLogTest, FileIsOwnerOnlyAndStartsEmpty) {
  {
    std::ofstream old(path_);
    old << "{\"event\":\"stale\"}\n";
  }
  // Sets the wider mode explicitly, as the umask decides what the stream above created. Opening
  // the log must then both narrow the mode to 0600 and empty a file that already exists.
  std::filesystem::permissions(path_, std::filesystem::perms(0644));
  auto log = EventLog::open(path_);
  ASSERT_TRUE(log);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(lines().empty());

  // A missing parent directory is an error. The log does not create it.
  EXPECT_FALSE(EventLog::open(dir_ / "missing" / "events.jsonl"));
}

}  // namespace
}  // namespace tapdeck
