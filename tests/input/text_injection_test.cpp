/*
 * Types UTF-8 text through an InputRig's injector and checks the key events that come out: text in
 * chunks of at most 20 UTF-16 units, with key presses in place of line breaks and tabs. The first
 * test compares short texts with exact event lists built by typed, tap and concat. The second
 * takes a long text's chunks apart and joins them again, so it checks the rules of cutting and not
 * one particular list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_rig.hpp"

namespace tapdeck::testing {
namespace {

const std::u16string grin = u"\U0001F600";  // two UTF-16 units

// The letters run through the alphabet, so chunks differ and a swapped or repeated one shows: of
// 45 letters the second chunk starts with u and the third with o.
std::u16string letters(std::size_t n) {
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char16_t>(u'a' + i % 26);
  return text;
}

std::string utf8Letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

TEST(TextInjectionTest, TextIsTypedInChunksBetweenReturnAndTabPresses) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<InputEvent> events;
  };
  const std::u16string l20 = letters(20);
  // Key 36 is Return and key 48 Tab. The limit counts UTF-16 units and not characters: 19 letters
  // and an emoji are 21 units, so the emoji moves to a chunk of its own, while 18 letters and an
  // emoji are exactly 20. A break ends the current chunk even when it has room left.
  const Case cases[] = {
      {"line feed presses Return between runs", "ab\ncd",
       concat({typed(u"ab"), tap(36), typed(u"cd")})},
      {"carriage return too", "a\rb", concat({typed(u"a"), tap(36), typed(u"b")})},
      {"CR LF is one line break", "a\r\nb", concat({typed(u"a"), tap(36), typed(u"b")})},
      {"LF CR is two", "\n\r", concat({tap(36), tap(36)})},
      {"tabs press Tab and type nothing", "\t\t", concat({tap(48), tap(48)})},
      {"45 letters: 20, 20 and 5 units", utf8Letters(45),
       concat({typed(letters(45).substr(0, 20)), typed(letters(45).substr(20, 20)),
               typed(letters(45).substr(40))})},
      {"19 letters and an emoji: the pair is not split", utf8Letters(19) + "\U0001F600",
       concat({typed(letters(19)), typed(grin)})},
      {"20 letters and an emoji", utf8Letters(20) + "\U0001F600",
       concat({typed(l20), typed(grin)})},
      {"18 letters and an emoji fill one chunk", utf8Letters(18) + "\U0001F600",
       typed(letters(18) + grin)},
      {"eleven emoji: ten, then one",
       [] {
         std::string s;
         for (int i = 0; i < 11; ++i) s += "\U0001F600";
         return s;
       }(),
       [&] {
         std::u16string ten;
         for (int i = 0; i < 10; ++i) ten += grin;
         return concat({typed(ten), typed(grin)});
       }()},
      {"a combining mark stays with its letter", "e\u0301\t", concat({typed(u"e\u0301"), tap(48)})},
      {"but not with a tab", "\t\u0301", concat({tap(48), typed(u"\u0301")})},
      {"flags, joined emoji and variation selectors are typed as they are",
       "\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469\u2764\uFE0F",
       typed(u"\U0001F1E9\U0001F1EA\U0001F468\u200D\U0001F469\u2764\uFE0F")},
      {"invalid UTF-8 is typed as U+FFFD",
       "a\xFF\xC0\x80"
       "b\xED\xA0\x80",
       typed(u"a\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD")},
      {"NUL and other controls are text", std::string("a\0\x1B", 3),
       typed(std::u16string(u"a\0\x1B", 3))},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    InputRig rig;
    rig.injector.typeText(c.text, rig.peer);
    EXPECT_EQ(rig.take(), c.events) << c.name;
  }
}

TEST(TextInjectionTest, LongTextNeverSplitsAPairAndLosesNothing) {
  // Letters and emoji interleaved so that pairs straddle every chunk position.
  std::string text;
  std::u16string expected;
  for (int i = 0; i < 3000; ++i) {
    // A pair starts at every eighth unit from unit 3 on. One falls on units 19 and 20, so the
    // first chunk has to stop at 19 units.
    if (i % 7 == 3) {
      text += "\U0001F600";
      expected += grin;
    } else {
      text += 'x';
      expected += u'x';
    }
  }
  InputRig rig;
  rig.injector.typeText(text, rig.peer);
  std::u16string joined;
  const auto events = rig.take();
  // A chunk arrives as two events with the same text, hence the step of two; only the first of
  // them is joined below.
  for (std::size_t i = 0; i < events.size(); i += 2) {
    const auto& chunk = events[i].text;
    ASSERT_EQ(events[i + 1].text, chunk);
    ASSERT_LE(chunk.size(), 20u);
    ASSERT_FALSE(chunk.empty());
    // The mask keeps the top six bits, which are 0xD800 for the first half of a pair.
    ASSERT_NE(chunk.back() & 0xFC00, 0xD800) << "chunk ends inside a pair";
    // A chunk shorter than 20 units is the last or ends before a pair.
    if (chunk.size() < 20 && i + 2 < events.size()) {
      EXPECT_EQ(chunk.size(), 19u);
      EXPECT_EQ(events[i + 2].text.front() & 0xFC00, 0xD800);
    }
    joined += chunk;
  }
  EXPECT_EQ(joined, expected);
}

}  // namespace
}  // namespace tapdeck::testing
