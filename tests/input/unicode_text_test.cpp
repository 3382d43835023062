/*
 * Checks the Unicode helpers one by one on literal text: cutting into user-perceived characters,
 * UTF-8 decoding and encoding, UTF-16 conversion, lowercasing, trimming and the test for marks.
 * The local clusters function joins three of them, decoding the text, asking clusterLength for one
 * cluster at a time and encoding each piece again.
 */
#include "input/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tapdeck::unicode {
namespace {

// The text cut into user-perceived characters, as UTF-8.
std::vector<std::string> clusters(const std::string& text) {
  const std::u32string all = decodeUtf8(text);
  std::u32string_view rest(all);
  std::vector<std::string> out;
  while (!rest.empty()) {
    const std::size_t n = clusterLength(rest);
    // A length of 0 for text that is not empty would keep this loop going forever; the break makes
    // it a failed comparison.
    if (n == 0) break;
    out.push_back(encodeUtf8(rest.substr(0, n)));
    rest.remove_prefix(n);
  }
  return out;
}

TEST(UnicodeTextTest, UserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> clusters;
  };
  // Marks do not attach to control characters, so a mark after a tab or line feed stands alone.
  // Regional indicators pair up from the left: five of them give two flags and a single.
  const Case cases[] = {
      {"ab", {"a", "b"}},
      {"\r\n\n\r", {"\r\n", "\n", "\r"}},
      {"e\u0301\u0327x", {"e\u0301\u0327", "x"}},
      {"\t\u0301", {"\t", "\u0301"}},
      {"a\n\u0301", {"a", "\n", "\u0301"}},
      {"\u2764\uFE0F!", {"\u2764\uFE0F", "!"}},
      {"\U0001F44D\U0001F3FD", {"\U0001F44D\U0001F3FD"}},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467x",
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "x"}},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE",
       {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", "\U0001F1EE"}},
      {"\U0001F3F4\U000E0067\U000E0062\U000E007F", {"\U0001F3F4\U000E0067\U000E0062\U000E007F"}},
      {"\u0915\u094D\u0937", {"\u0915\u094D", "\u0937"}},  // conjuncts are not joined
  };
  for (const auto& c : cases) EXPECT_EQ(clusters(c.text), c.clusters) << c.text;
  EXPECT_EQ(clusterLength(U""), 0u);
}

TEST(UnicodeTextTest, DecodingReplacesWhatIsNotUtf8) {
  struct Case {
    std::string bytes;
    std::u32string decoded;
  };
  // A broken sequence gives one U+FFFD per byte, not one for the whole: E2 82 before an x becomes
  // two.
  const Case cases[] = {
      {"h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"h\u00E9\u20AC\U0001F600"},
      {"\xC3", U"\uFFFD"},                                // cut short
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE2\x82x", U"\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUtf8(c.bytes), c.decoded);
  EXPECT_EQ(toUtf16(U"a\U0001F600"), u"a\U0001F600");
  EXPECT_EQ(encodeUtf8(U"h\u00E9\U0001F600"), "h\u00E9\U0001F600");
}

TEST(UnicodeTextTest, LowercaseAndControlTrimming) {
  EXPECT_EQ(lowercased("ABC\u00C4\u00DE\u0100\u0178\u03A3\u0416\u0401\u1E9E\u2160\uFF21\U00010400"),
            "abc\u00E4\u00FE\u0101\u00FF\u03C3\u0436\u0451\u00DF\u2170\uFF41\U00010428");
  // One code point can become two, so the result may be longer than the input.
  EXPECT_EQ(lowercased("\u0130"), "i\u0307");
  EXPECT_EQ(lowercased("\u00DF1+\u00E9"), "\u00DF1+\u00E9") << "nothing to lower";
  // Invisible format characters go from the ends as controls do, but the space inside stays.
  EXPECT_EQ(trimmedControls("\x1B\u200Ba b\t\u00AD"), "a b");
  EXPECT_EQ(trimmedControls("\r\n\x7F"), "");
  EXPECT_EQ(trimmedControls("\u0301"), "\u0301");
  EXPECT_TRUE(isMark(0x0301) && isMark(0xFE0F) && isMark(0x0903) && isMark(0xE01EF));
  // A zero-width joiner and a skin tone extend a cluster above without being marks.
  EXPECT_FALSE(isMark(u'a') || isMark(0x200D) || isMark(0x1F3FB));
}

}  // namespace
}  // namespace tapdeck::unicode
