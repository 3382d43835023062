/*
 * Checks that input operations end up as JSON lines in a log file, and that the file is opened
 * with the right permissions and contents. Each test gets a fresh temporary directory from the
 * fixture, opens a log inside it and reads the file back from disk. The first test drives an
 * injector through a table of calls and compares the parsed lines with the expected objects by
 * position, so call order matters. The second opens a log over an existing file and then under a
 * directory that does not exist.
 */
#include "input/event_log_input_injector.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tapdeck {
namespace {

using nlohmann::json;

class EventLogTest : public ::testing::Test {
 protected:
  EventLogTest() {
    // mkdtemp overwrites the six X characters in place, so this must be a mutable string, and it
    // holds the real directory name only after the call.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tapdeck-events-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    path_ = dir_ / "events.jsonl";
  }
  ~EventLogTest() override { std::filesystem::remove_all(dir_); }

  // A file that cannot be opened yields an empty vector, just like an empty file, while a line
  // that is not valid JSON makes parse throw and fails the test.
  std::vector<json> lines() const {
    std::ifstream file(path_);
    std::vector<json> result;
    for (std::string line; std::getline(file, line);) result.push_back(json::parse(line));
    return result;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(EventLogTest, EveryOperationIsOneJsonLineNamedAfterIt) {
  auto log = EventLog::open(path_);
  ASSERT_TRUE(log) << log.error().message();
  EventLogInputInjector injector(*log);
  const Uuid peer = Uuid::random();

  struct Case {
    std::function<void()> call;
    json expected;
  };
  // Modifiers are compared as a bit mask: shift is 8, control is 4, and command with option gives
  // 3.
  const std::vector<Case> cases = {
      {[&] { injector.moveBy(1.5, -2, peer); },
       {{"event", "moveBy"}, {"dx", 1.5}, {"dy", -2.0}, {"peer", peer.text()}}},
      {[&] { injector.moveTo(0.25, 1, peer); },
       {{"event", "moveTo"}, {"x", 0.25}, {"y", 1.0}, {"peer", peer.text()}}},
      {[&] { injector.click(MouseButton::right, 2); },
       {{"event", "click"}, {"button", "right"}, {"count", 2}}},
      {[&] { injector.setButton(MouseButton::middle, true); },
       {{"event", "setButton"}, {"button", "middle"}, {"down", true}}},
      {[&] { injector.scroll(0, 3.5, ScrollPhase::momentumEnded); },
       {{"event", "scroll"}, {"dx", 0.0}, {"dy", 3.5}, {"phase", "momentumEnded"}}},
      {[&] { injector.typeText("h\u00E9llo \"x\"\n"); },
       {{"event", "typeText"}, {"text", "h\u00E9llo \"x\"\n"}}},
      {[&] { injector.pressSpecialKey(SpecialKey::deleteKey, KeyModifiers::shift); },
       {{"event", "pressSpecialKey"}, {"key", "delete"}, {"modifiers", 8}}},
      {[&] { injector.pressShortcut("c", KeyModifiers::command | KeyModifiers::option); },
       {{"event", "pressShortcut"}, {"character", "c"}, {"modifiers", 3}}},
      {[&] { injector.pressKeyCode(127, KeyModifiers::control); },
       {{"event", "pressKeyCode"}, {"code", 127}, {"modifiers", 4}}},
      {[&] { injector.postMediaKey(MediaKey::volumeUp); },
       {{"event", "postMediaKey"}, {"key", "volumeUp"}}},
      {[&] { injector.performGesture(SystemGesture::spaceLeft); },
       {{"event", "performGesture"}, {"gesture", "spaceLeft"}}},
  };
  for (const auto& c : cases) c.call();
  // Codes outside 0 to 127 are not posted, so not recorded.
  injector.pressKeyCode(128, KeyModifiers::none);
  injector.pressKeyCode(-1, KeyModifiers::none);

  // The log is still open here, so each line must have reached the file by the time its call
  // returned.
  const auto written = lines();
  // Also catches a line written for the two rejected key codes, and stops the test before the loop
  // could index past the end.
  ASSERT_EQ(written.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(written[i], cases[i].expected) << i;
  // Both moves were counted for the peer.
  EXPECT_EQ(injector.pointer()->applied(peer), 2);
}

TEST_F(EventLogTest, FileIsOwnerOnlyAndStartsEmpty) {
  {
    std::ofstream old(path_);
    old << "{\"event\":\"stale\"}\n";
  }
  // Set explicitly so that the umask has no say: the 0600 expected below must then come from open
  // tightening an existing file.
  std::filesystem::permissions(path_, std::filesystem::perms(0644));
  auto log = EventLog::open(path_);
  ASSERT_TRUE(log);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(lines().empty());

  EXPECT_FALSE(EventLog::open(dir_ / "missing" / "events.jsonl"));
}

}  // namespace
}  // namespace tapdeck
