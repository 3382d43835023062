/*
 * Tests a settings store that saves its values to a JSON file in the XDG configuration directory
 * and loads them on opening. Values pass from one store object to the next through that file, and
 * the tests also read or damage it directly to pin its format, its modes and what happens to
 * content that cannot be used. Registered defaults are a second layer that applies where nothing
 * is stored and stays out of the file.
 */
#include "platform/files/file_user_defaults.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "platform/files/xdg_paths.hpp"
#include "platform/xdg_fixture.hpp"

namespace tapdeck {
namespace {

using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::writeFile;

// The values and registered defaults, as every settings store keeps them, are in
// store_contract_test.cpp; here what the file adds: persistence, modes, damaged files.
class FileUserDefaultsTest : public testing::XdgTest {
 protected:
  std::filesystem::path directory() const { return configHome() / "tapdeck"; }
  std::filesystem::path file() const { return directory() / "defaults.json"; }
  // Opens the store where the backend puts it, as a new run of the program would.
  std::unique_ptr<FileUserDefaults> open() const {
    return std::make_unique<FileUserDefaults>(XdgPaths::fromEnvironment().configHome / "tapdeck" /
                                              "defaults.json");
  }
};

TEST_F(FileUserDefaultsTest, ValuesOfEveryTypeSurviveReopening) {
  // These bytes include a zero, a quote, a backslash and values that are not valid UTF-8, none of
  // which could stand raw in a JSON string.
  const Bytes data = {0x00, 0xff, 0x10, '"', '\\', 0x80};
  {
    auto defaults = open();
    defaults->setBool("launchedBefore", true);
    defaults->setString("vorel.macID", "C0FFEE00-0000-4000-8000-000000000001");
    defaults->setData("com.example.peers", data);
    defaults->setString("gone", "soon");
    defaults->remove("gone");
    EXPECT_TRUE(defaults->lastSaveSucceeded());
  }
  auto reopened = open();
  EXPECT_TRUE(reopened->boolForKey("launchedBefore"));
  EXPECT_EQ(reopened->stringForKey("vorel.macID"), "C0FFEE00-0000-4000-8000-000000000001");
  EXPECT_EQ(reopened->dataForKey("com.example.peers"), data);
  EXPECT_FALSE(reopened->value("gone"));
  // Read through the file itself: values are plain JSON, data is Base64.
  auto document = nlohmann::json::parse(readFile(file()));
  EXPECT_EQ(document["launchedBefore"], true);
  // Data sits in an object with a data member, which tells it apart from a plain string value.
  EXPECT_EQ(base64Decode(document["com.example.peers"]["data"].get<std::string>()), data);
}

TEST_F(FileUserDefaultsTest, RegisteredDefaultsAreNeverWrittenAndStoredFalseWins) {
  {
    auto defaults = open();
    defaults->registerDefaults({{"allowPairing", true}, {"allowPowerActions", true}});
    EXPECT_TRUE(defaults->boolForKey("allowPairing"));
    EXPECT_FALSE(std::filesystem::exists(file()));  // registering alone writes nothing
    defaults->setBool("allowPairing", false);
  }
  auto reopened = open();
  reopened->registerDefaults({{"allowPairing", true}, {"allowPowerActions", true}});
  // A stored false has to be told apart from a missing value, or the registered true would come
  // back.
  EXPECT_FALSE(reopened->boolForKey("allowPairing"));
  EXPECT_TRUE(reopened->boolForKey("allowPowerActions"));
  auto document = nlohmann::json::parse(readFile(file()));
  // allowPowerActions was registered in both runs, yet only the value that was set is in the file.
  EXPECT_EQ(document, nlohmann::json({{"allowPairing", false}}));
}

TEST_F(FileUserDefaultsTest, DirectoryAndFileAreOwnerOnlyAndLooserModesAreNarrowed) {
  open()->setBool("launchedBefore", true);
  EXPECT_EQ(modeOf(directory()), 0700);
  EXPECT_EQ(modeOf(file()), 0600);

  std::filesystem::permissions(directory(), std::filesystem::perms(0755));
  std::filesystem::permissions(file(), std::filesystem::perms(0644));
  // Nothing is written between here and the mode checks, so opening alone has to tighten 0755 to
  // 0700 and 0644 to 0600.
  auto reopened = open();
  EXPECT_EQ(modeOf(directory()), 0700);
  EXPECT_EQ(modeOf(file()), 0600);
  EXPECT_TRUE(reopened->boolForKey("launchedBefore"));
}

TEST_F(FileUserDefaultsTest, WritesLeaveNoTemporaryFiles) {
  auto defaults = open();
  for (int round = 0; round < 20; ++round) defaults->setString("key" + std::to_string(round), "v");
  EXPECT_EQ(namesIn(directory()), std::set<std::string>{"defaults.json"});
}

TEST_F(FileUserDefaultsTest, DamagedFileIsKeptAsideLoggedAndReplaced) {
  struct Case {
    const char* name;
    std::string content;
  };
  // One bad entry condemns the whole file: in the unsupported value case allowPairing is well
  // formed, but it is not salvaged.
  const Case cases[] = {
      {"not JSON", "{\"allowPairing\": fal"},
      {"empty", ""},
      {"not an object", "[true]"},
      {"unsupported value", R"({"allowPairing": false, "count": 3})"},
      {"bad Base64", R"({"peers": {"data": "@@@"}})"},
      {"data object with extra key", R"({"peers": {"data": "", "x": 1}})"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    std::filesystem::remove_all(directory());
    writeFile(file(), testCase.content);
    // The log grows over the cases, so its length here lets the check below look only at what this
    // case added.
    const std::string logBefore = logText();

    auto defaults = open();
    // Tests for presence, not for the value: a stored false would still be an optional that holds
    // something.
    EXPECT_FALSE(defaults->value("allowPairing"));
    // The damaged content is kept byte for byte under a new name beside the store.
    auto names = namesIn(directory());
    ASSERT_EQ(names.size(), 1u);
    const std::string aside = *names.begin();
    EXPECT_TRUE(aside.starts_with("defaults.json.corrupt-")) << aside;
    EXPECT_EQ(readFile(directory() / aside), testCase.content);
    EXPECT_NE(logText().substr(logBefore.size()).find(aside), std::string::npos) << logText();

    // The store carries on and writes a fresh file.
    defaults->setBool("allowPairing", false);
    EXPECT_TRUE(defaults->lastSaveSucceeded());
    EXPECT_EQ(namesIn(directory()).size(), 2u);
    EXPECT_FALSE(open()->boolForKey("allowPairing"));
  }
}

TEST_F(FileUserDefaultsTest, SecondDamagedFileDoesNotReplaceTheFirstSetAside) {
  writeFile(file(), "first");
  // The returned store is dropped unused, so the constructor itself has to move the damaged file.
  open();
  writeFile(file(), "second");
  open();
  std::set<std::string> contents;
  // Compares contents because the test does not know the full names given to the set-aside files.
  for (const auto& name : namesIn(directory())) contents.insert(readFile(directory() / name));
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

TEST_F(FileUserDefaultsTest, DirectoryInPlaceOfTheFileIsSetAside) {
  // Makes defaults.json a directory with something in it, which a rename of a plain file cannot
  // replace, so saving works only once it has been moved away.
  std::filesystem::create_directories(file() / "inner");
  auto defaults = open();
  defaults->setBool("launchedBefore", true);
  EXPECT_TRUE(defaults->lastSaveSucceeded());
  EXPECT_EQ(namesIn(directory()).size(), 2u);
  EXPECT_TRUE(open()->boolForKey("launchedBefore"));
}

TEST_F(FileUserDefaultsTest, FailedWriteIsReportedAndKeepsTheValueForThisRun) {
  auto defaults = open();
  // Something that is not a directory where the store's directory belongs.
  std::filesystem::remove_all(directory());
  writeFile(directory(), "");
  defaults->setBool("allowPairing", false);
  EXPECT_FALSE(defaults->lastSaveSucceeded());
  EXPECT_FALSE(defaults->boolForKey("allowPairing"));
  // Presence is checked as well as the value, so that a dropped setting cannot pass for a stored
  // false.
  EXPECT_TRUE(defaults->value("allowPairing").has_value());
  EXPECT_NE(logText().find("cannot save settings"), std::string::npos);
}

}  // namespace
}  // namespace tapdeck
