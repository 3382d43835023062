#include "core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

namespace tapdeck {
namespace {

TEST(EscapeControls, ControlCharactersAndBrokenUtf8BecomeEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Anna's phone", "Anna's phone"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB1"},
      {"back\\slash", "back\\slash"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1B[31mred\x07", "\\x1B[31mred\\x07"},
      {"del\x7F", "del\\x7F"},
      {"next\xC2\x85line csi\xC2\x9B", "next\\u0085line csi\\u009B"},
      {"nbsp\xC2\xA0", "nbsp\xC2\xA0"},  // U+00A0 prints
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"raw csi\x9B", "raw csi\\x9B"},               // a lone 8-bit C1 byte
      {"latin1 caf\xE9!", "latin1 caf\\xE9!"},       // not UTF-8
      {"cut \xE2\x82", "cut \\xE2\\x82"},            // sequence cut short
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},  // '/' in two bytes
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"too big \xF4\x90\x80\x80", "too big \\xF4\\x90\\x80\\x80"},
      // Format controls: a bidirectional override or isolate would reorder the line.
      {"evil\u202Eenohp", "evil\\u202Eenohp"},
      {"\u2066a\u2069 \u200Bzw\u200D\u200E\u200F\uFEFF",
       "\\u2066a\\u2069 \\u200Bzw\u200D\\u200E\\u200F\\uFEFF"},  // joiners kept
      {"soft\u00ADhyphen tag\U000E0041", "soft\\u00ADhyphen tag\\U000E0041"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escapeControls(in), out) << ::testing::PrintToString(in);
  }
}

// JSON already escapes C0; what is left comes back as \u escapes that read as the same text.
TEST(EscapeControls, InJsonEveryEscapeIsAJsonOne) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"name":"caf\u00e9 \u001b[31m"})", R"({"name":"caf\u00e9 \u001b[31m"})"},
      {"{\"name\":\"caf\xC3\xA9\"}", "{\"name\":\"caf\xC3\xA9\"}"},
      {"{\"name\":\"del\x7F nel\xC2\x85 ls\xE2\x80\xA8\"}",
       R"({"name":"del\u007F nel\u0085 ls\u2028"})"},
      {"{\"name\":\"rlo\u202E tag\U000E0041\"}", R"({"name":"rlo\u202E tag\uDB40\uDC41"})"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escapeControlsInJson(in), out) << ::testing::PrintToString(in);
  }
}

// A phone's name goes into a log line: it stays on that one line and sends the terminal
// no escape, whichever sink writes it.
TEST(Logger, EscapesWhatItIsGivenBeforeAnySinkSeesIt) {
  auto log = logger("test-escaping");
  std::ostringstream text;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
  log->sinks().push_back(sink);
  log->info("phone connected: \"{}\"", "\x1B[31m\nFORGED\u202Eenohp");
  log->sinks().erase(std::find(log->sinks().begin(), log->sinks().end(), sink));

  const std::string line = text.str();
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
  EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
  EXPECT_NE(line.find("phone connected: \"\\x1B[31m\\nFORGED\\u202Eenohp\""), std::string::npos)
      << line;
}

}  // namespace
}  // namespace tapdeck
