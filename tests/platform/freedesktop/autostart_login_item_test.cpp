/*
 * Tests how a program path is turned into the Exec value of a desktop entry, and how a login item
 * writes, reads and removes that entry in the autostart directory. The escaping is checked twice,
 * against results worked out by hand and by a round trip through parseExec, a separate reader that
 * fails the test on text that breaks the quoting rules. The login item tests work on a real file
 * in the fixture's configuration directory.
 */
#include "platform/freedesktop/autostart_login_item.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "platform/xdg_fixture.hpp"

namespace tapdeck {
namespace {

using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// Reads an Exec value back the way a desktop launcher does: first the escapes of string
// values, then the quoting of the Exec key, then field codes ("%%" is a plain "%").
// Returns the argument vector.
std::vector<std::string> parseExec(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        unescaped += ' ';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      case '\\':
        unescaped += '\\';
        break;
      default:
        ADD_FAILURE() << "undefined escape in " << value;
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool inQuotes = false;
  // Kept apart from current being empty, so that a pair of quotes with nothing between them still
  // counts as an argument.
  bool inArgument = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (inQuotes) {
      if (c == '"') {
        inQuotes = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        const char next = unescaped[++i];
        // Inside quotes a backslash may stand only before a double quote, a backtick, a dollar
        // sign or a backslash.
        EXPECT_NE(std::string("\"`$\\").find(next), std::string::npos) << "bad escape: " << next;
        current += next;
      } else {
        EXPECT_EQ(std::string("`$").find(c), std::string::npos) << "unescaped " << c;
        current += c;
      }
    } else if (c == '"') {
      // Quotes do not start a new argument: text directly before or after them joins the same one.
      inQuotes = inArgument = true;
    } else if (c == ' ') {
      // Several spaces in a row end one argument and add no empty ones.
      if (inArgument) arguments.push_back(std::exchange(current, {}));
      inArgument = false;
    } else {
      EXPECT_EQ(std::string("\t\n'\\><~|&;$*?#()`").find(c), std::string::npos)
          << "reserved character outside quotes: " << c;
      current += c;
      inArgument = true;
    }
  }
  EXPECT_FALSE(inQuotes) << "unterminated quote in " << value;
  if (inArgument) arguments.push_back(current);
  // Field codes: every "%" must be doubled, "%%" stands for "%".
  for (auto& argument : arguments) {
    // The second character of each pair is what is kept, so 100%% gives 100%, while %f fails the
    // test and leaves f.
    std::string plain;
    for (std::size_t i = 0; i < argument.size(); ++i) {
      if (argument[i] == '%') {
        EXPECT_TRUE(i + 1 < argument.size() && argument[i + 1] == '%') << "field code in " << value;
        ++i;
      }
      plain += argument[i];
    }
    argument = plain;
  }
  return arguments;
}

TEST(DesktopExecValueTest, QuotesAndEscapesByTheRules) {
  struct Case {
    std::string path;
    // In the raw strings a backslash is one character of the file. For /a\b, quoting makes two
    // backslashes of the one and the string escape makes four. The newline is written as a
    // backslash and an n, which is a string escape itself, so that backslash is not doubled.
    std::string expected;
  };
  // Worked by hand: quote, backslash before " ` $ \, double %, then double every backslash.
  const Case cases[] = {
      {"/usr/bin/tapdeck", R"("/usr/bin/tapdeck")"},
      {"/opt/my apps/tapdeck", R"("/opt/my apps/tapdeck")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME`id`", R"("/a\\$HOME\\`id\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/%f", R"("/100%%/%%f")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(desktopExecValue(testCase.path), testCase.expected) << testCase.path;
  }
}

TEST(DesktopExecValueTest, EveryPathComesBackAsOneArgument) {
  const std::string paths[] = {
      "/opt/tapdeck/bin/tapdeck",
      "/home/x/My Programs/tapdeck",
      "/tmp/a;rm -rf ~;b/tapdeck",
      "/tmp/$(id)/`id`/${HOME}/tapdeck",
      R"(/tmp/"quoted"/'single'/tapdeck)",
      R"(/tmp/back\slash\\/tapdeck)",
      "/tmp/%f %u %%/tapdeck",
      "/tmp/tab\there/new\nline/cr\rx",
      "/tmp/<>|&*?#()~/tapdeck",
  };
  for (const auto& path : paths) {
    // A list of one element also shows that no space or quote in the path split it.
    EXPECT_EQ(parseExec(desktopExecValue(path)), std::vector<std::string>{path}) << path;
  }
}

class AutostartLoginItemTest : public testing::XdgTest {
 protected:
  std::filesystem::path entry() const { return configHome() / "autostart" / "tapdeck.desktop"; }
  // Built while the fixture is constructed, so configHome() must already give the final path
  // before SetUp runs.
  AutostartLoginItem item{entry(), "/opt/Tap Deck/tapdeck"};
};

TEST_F(AutostartLoginItemTest, RegisterWritesAnEntryThatStartsThisProgram) {
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  ASSERT_TRUE(item.registerItem().ok());
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);

  std::istringstream lines(readFile(entry()));
  std::vector<std::string> group;
  std::string exec;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) exec = line.substr(5);
    group.push_back(line);
  }
  // front() on an empty vector is undefined, so an empty file has to stop the test here.
  ASSERT_FALSE(group.empty());
  EXPECT_EQ(group.front(), "[Desktop Entry]");
  EXPECT_NE(std::find(group.begin(), group.end(), "Type=Application"), group.end());
  EXPECT_EQ(parseExec(exec), std::vector<std::string>{"/opt/Tap Deck/tapdeck"});

  ASSERT_TRUE(item.registerItem().ok());  // again: still one entry, still enabled
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(AutostartLoginItemTest, UnregisterRemovesTheEntryAndToleratesItsAbsence) {
  ASSERT_TRUE(item.registerItem().ok());
  ASSERT_TRUE(item.unregisterItem().ok());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  EXPECT_TRUE(item.unregisterItem().ok());
}

TEST_F(AutostartLoginItemTest, HiddenEntryCountsAsOffUntilRegisteredAgain) {
  // Hidden counts only in the [Desktop Entry] group, and spaces around its value do not matter.
  // One item object serves all cases, so status() has to read the file anew each time.
  const struct {
    const char* content;
    LoginItemStatus expected;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nHidden=true\n", LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nHidden = true \n", LoginItemStatus::notRegistered},
      {"[Desktop Entry]\nHidden=false\n", LoginItemStatus::enabled},
      {"[Desktop Entry]\nType=Application\n[Other Group]\nHidden=true\n", LoginItemStatus::enabled},
  };
  for (const auto& testCase : cases) {
    writeFile(entry(), testCase.content);
    EXPECT_EQ(item.status(), testCase.expected) << testCase.content;
  }
  writeFile(entry(), "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(item.registerItem().ok());
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(AutostartLoginItemTest, ExistingAutostartDirectoryKeepsItsMode) {
  std::filesystem::create_directories(entry().parent_path());
  std::filesystem::permissions(entry().parent_path(), std::filesystem::perms(0755));
  ASSERT_TRUE(item.registerItem().ok());
  // Other programs keep entries in this directory too, so registering must not tighten it to 0700
  // as the file stores do with their own.
  EXPECT_EQ(modeOf(entry().parent_path()), 0755);
}

TEST_F(AutostartLoginItemTest, FailureCarriesADescription) {
  writeFile(configHome() / "autostart", "a file where the directory belongs");
  auto registered = item.registerItem();
  ASSERT_FALSE(registered.ok());
  EXPECT_FALSE(registered.error().message().empty());
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
}

}  // namespace
}  // namespace tapdeck
