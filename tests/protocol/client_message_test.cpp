/*
 * Pins the JSON form of the messages a phone sends, in both directions. Tables pair C++ values
 * with exact text for encoding, list looser texts that must still decode, and list broken ones
 * with the error they must give. A message is an object with one known key, the case name, whose
 * value holds the members; unlabelled members are called "_0". The last tests cover the types used
 * inside messages and the trace output, which must hide what the user types.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "protocol/client_message.hpp"
#include "wire_examples.hpp"

namespace tapdeck {
namespace {

using M = ClientMessage;

// The text is compared character by character, so member order and number spelling matter: -3 is
// written without a fraction although it is a double.
TEST(ClientMessage, PublishedExamplesEncodeExactlyAndReadBack) {
  const testing::WireExample<ClientMessage> cases[] = {
      {M::Move{12.5, -3}, R"({"move":{"dx":12.5,"dy":-3}})"},
      {M::Media{MediaKey::playPause}, R"({"media":{"_0":"playPause"}})"},
      {M::Key{SpecialKey::returnKey, KeyModifiers::command},
       R"({"key":{"_0":"returnKey","modifiers":1}})"},
      {M::Ping{}, R"({"ping":{}})"},
      {M::Click{MouseButton::left, 2}, R"({"click":{"button":"left","count":2}})"},
      {M::Scroll{0, -4.5, ScrollPhase::changed},
       R"({"scroll":{"dx":0,"dy":-4.5,"phase":"changed"}})"},
      {M::Shortcut{"c", KeyModifiers::command}, R"({"shortcut":{"character":"c","modifiers":1}})"},
      {M::KeyPress{36, KeyModifiers::none}, R"({"keyPress":{"code":36,"modifiers":0}})"},
      {M::ScreenAck{118}, R"({"screenAck":{"frame":118}})"},
      {M::RequestApps{}, R"({"requestApps":{}})"},
  };
  testing::expectExactWireForms<ClientMessage>(cases);
}

// Every case, in declaration order, with the exact text a phone sends for it.
TEST(ClientMessage, EveryCaseHasItsExactWireFormInDeclarationOrder) {
  // The position in the table matters as well: row i must hold the variant's alternative i, which
  // ties this list to the order of declaration.
  struct Case {
    ClientMessage message;
    std::string_view name;
    std::string text;
  };
  // Enumerators and wire names can differ: deleteKey is sent as "delete", while returnKey keeps
  // its name. Modifiers are sent as one number, so shift (8) with option (2) becomes 10. Screen
  // acknowledgements use the largest 32-bit value and key presses a negative code, to show that
  // neither is clipped.
  const Case cases[] = {
      {M::Move{-1.25, 1e-3}, "move", R"({"move":{"dx":-1.25,"dy":0.001}})"},
      {M::MoveAbsolute{0, 1}, "moveAbsolute", R"({"moveAbsolute":{"x":0,"y":1}})"},
      {M::Click{MouseButton::middle, 3}, "click", R"({"click":{"button":"middle","count":3}})"},
      {M::Button{MouseButton::right, true}, "button",
       R"({"button":{"button":"right","down":true}})"},
      {M::Scroll{1.5, 0, ScrollPhase::momentumEnded}, "scroll",
       R"({"scroll":{"dx":1.5,"dy":0,"phase":"momentumEnded"}})"},
      {M::Text{"h\u00e9llo \"w\"\n\u263a"}, "text",
       "{\"text\":{\"_0\":\"h\u00e9llo \\\"w\\\"\\n\u263a\"}}"},
      {M::Key{SpecialKey::deleteKey, KeyModifiers::shift | KeyModifiers::option}, "key",
       R"({"key":{"_0":"delete","modifiers":10}})"},
      {M::Shortcut{"\u00e9", KeyModifiers::control}, "shortcut",
       "{\"shortcut\":{\"character\":\"\u00e9\",\"modifiers\":4}}"},
      {M::Media{MediaKey::brightnessDown}, "media", R"({"media":{"_0":"brightnessDown"}})"},
      {M::Gesture{SystemGesture::appExpose}, "gesture", R"({"gesture":{"_0":"appExpose"}})"},
      {M::Launch{"org.example.Editor"}, "launch",
       R"({"launch":{"bundleID":"org.example.Editor"}})"},
      {M::Power{PowerAction::displaySleep}, "power", R"({"power":{"_0":"displaySleep"}})"},
      {M::RequestApps{}, "requestApps", R"({"requestApps":{}})"},
      {M::Ping{}, "ping", R"({"ping":{}})"},
      {M::StartScreen{1170, 2532}, "startScreen",
       R"({"startScreen":{"maxWidth":1170,"maxHeight":2532}})"},
      {M::StopScreen{}, "stopScreen", R"({"stopScreen":{}})"},
      {M::ScreenAck{4294967295u}, "screenAck", R"({"screenAck":{"frame":4294967295}})"},
      {M::RequestKeyframe{}, "requestKeyframe", R"({"requestKeyframe":{}})"},
      {M::KeyPress{-1, KeyModifiers{256}}, "keyPress",
       R"({"keyPress":{"code":-1,"modifiers":256}})"},
      {M::RequestKeyboardLayout{}, "requestKeyboardLayout", R"({"requestKeyboardLayout":{}})"},
      {M::UseWindowsKeys{}, "useWindowsKeys", R"({"useWindowsKeys":{}})"},
  };
  // Fails when a case is added to the variant without a row here. It must stop the test, because
  // the loop relies on rows and alternatives matching one to one.
  ASSERT_EQ(std::size(cases), std::variant_size_v<ClientMessage::Value>);
  std::vector<testing::WireExample<ClientMessage>> examples;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Inserting or moving an alternative in the variant shifts the index of those behind it and
    // fails here with the name of the first row affected.
    EXPECT_EQ(c.message.value.index(), i) << c.name;
    EXPECT_EQ(c.message.caseName(), c.name);
    examples.push_back({c.message, c.text});
  }
  testing::expectExactWireForms<ClientMessage>(examples);
}

// Tolerance that lets newer phones talk to this side: unknown keys next to the case, unknown
// members inside it, any member order and surrounding white space are accepted.
TEST(ClientMessage, LenientTextsRead) {
  struct Case {
    const char* text;
    ClientMessage expected;
  };
  // Numbers count by value, so 4e0 is 4 and 4294967295.0 is a valid frame. A modifier value of 256
  // is kept as it came, although none of the four modifiers is set in it.
  const Case cases[] = {
      {R"({"ping":{},"hello":1})", M::Ping{}},
      {R"({"ping":{"x":1}})", M::Ping{}},
      {R"({"text":{"_0":"a","_1":"b"}})", M::Text{"a"}},
      {R"({"move":{"dx":3,"dy":4}})", M::Move{3.0, 4.0}},
      {R"({"move":{"dy":4e0,"dx":3.0}})", M::Move{3.0, 4.0}},
      {R"({"key":{"_0":"f5","modifiers":9}})", M::Key{SpecialKey::f5, KeyModifiers{9}}},
      {R"({"key":{"_0":"delete","modifiers":0}})", M::Key{SpecialKey::deleteKey, {}}},
      {R"({"key":{"_0":"tab","modifiers":256}})", M::Key{SpecialKey::tab, KeyModifiers{256}}},
      {R"({"keyPress":{"code":128,"modifiers":0}})", M::KeyPress{128, {}}},
      {R"({"keyPress":{"code":-1,"modifiers":0}})", M::KeyPress{-1, {}}},
      {R"({"useWindowsKeys":{}})", M::UseWindowsKeys{}},
      {R"({"screenAck":{"frame":0}})", M::ScreenAck{0}},
      {R"({"screenAck":{"frame":4294967295.0}})", M::ScreenAck{4294967295u}},
      {" {\"ping\" : {}}\n", M::Ping{}},
  };
  for (const auto& c : cases) {
    // The explicit string_view selects decoding from text.
    const auto value = decode<ClientMessage>(std::string_view(c.text));
    ASSERT_TRUE(value) << c.text << ": " << value.error().message();
    EXPECT_EQ(*value, c.expected) << c.text;
  }
}

// Says which error a fault must give, since success and failure alone would not tell the rules
// apart.
TEST(ClientMessage, MalformedTextsFail) {
  struct Case {
    const char* text;
    DecodingError error;
  };
  // Unknown keys are not counted, so {"pong":{}} has zero known cases and fails like {}, and two
  // known cases fail the same way. Null as the body of a case is a type mismatch, but null for a
  // required member is nullMember. Names are case-sensitive, and "deleteKey" fails because the
  // wire name is "delete". Fractions and values beyond the target type are both numberOutOfRange:
  // 4294967296 is one more than 32 bits hold. A second document after the first makes the whole
  // text invalid.
  const Case cases[] = {
      {R"({"ping":{},"requestApps":{}})", DecodingError::invalidNumberOfKeys},
      {R"({})", DecodingError::invalidNumberOfKeys},
      {R"({"pong":{}})", DecodingError::invalidNumberOfKeys},
      {R"({"Ping":{}})", DecodingError::invalidNumberOfKeys},
      {R"({"ping":null})", DecodingError::typeMismatch},
      {R"({"ping":true})", DecodingError::typeMismatch},
      {R"({"text":{}})", DecodingError::missingMember},
      {R"({"text":{"_0":5}})", DecodingError::typeMismatch},
      {R"({"screenAck":{"frame":4294967296}})", DecodingError::numberOutOfRange},
      {R"({"screenAck":{"frame":-1}})", DecodingError::numberOutOfRange},
      {R"({"screenAck":{"frame":4294967296.0}})", DecodingError::numberOutOfRange},
      {R"({"screenAck":{"frame":-1.0}})", DecodingError::numberOutOfRange},
      {R"({"screenAck":{"frame":117.5}})", DecodingError::numberOutOfRange},
      {R"({"key":{"_0":"F5","modifiers":0}})", DecodingError::unknownEnumValue},
      {R"({"key":{"_0":"deleteKey","modifiers":0}})", DecodingError::unknownEnumValue},
      {R"({"key":{"_0":"tab"}})", DecodingError::missingMember},
      {R"({"key":{"_0":"tab","modifiers":"1"}})", DecodingError::typeMismatch},
      {R"({"key":{"_0":"tab","modifiers":1.5}})", DecodingError::numberOutOfRange},
      {R"({"click":{"button":"left"}})", DecodingError::missingMember},
      {R"({"click":{"button":"left","count":2.5}})", DecodingError::numberOutOfRange},
      {R"({"button":{"button":"left","down":1}})", DecodingError::typeMismatch},
      {R"({"move":{"dx":"1","dy":2}})", DecodingError::typeMismatch},
      {R"({"launch":{"bundleID":null}})", DecodingError::nullMember},
      {R"({"scroll":{"dx":0,"dy":0,"phase":"Began"}})", DecodingError::unknownEnumValue},
      {R"({"power":{"_0":"reboot"}})", DecodingError::unknownEnumValue},
      {R"({"ping":{}})"
       "\n{}",
       DecodingError::invalidJson},
      {R"({"ping":{})", DecodingError::invalidJson},
  };
  for (const auto& c : cases) {
    const auto value = decode<ClientMessage>(std::string_view(c.text));
    EXPECT_EQ(value.error(), make_error_code(c.error)) << c.text;
  }
}

// contains must look at single bits and not compare the whole number, because other bits may be
// set alongside.
TEST(KeyModifiers, OnlyTheFourDefinedBitsOfTheLowestEightCount) {
  struct Case {
    std::int64_t raw;
    bool command, option, control, shift;
  };
  // Command is 1, option 2, control 4 and shift 8. So 9 is command with shift and 6 is option with
  // control; 256 lies above the lowest byte and 0xF0 holds just its undefined upper half, so both
  // contain nothing. In -1 all bits are set, which includes the four.
  const Case cases[] = {
      {0, false, false, false, false}, {9, true, false, false, true},
      {6, false, true, true, false},   {256, false, false, false, false},
      {0x10F, true, true, true, true}, {0xF0, false, false, false, false},
      {-1, true, true, true, true},
  };
  for (const auto& c : cases) {
    const KeyModifiers m{c.raw};
    EXPECT_EQ(m.contains(KeyModifiers::command), c.command) << c.raw;
    EXPECT_EQ(m.contains(KeyModifiers::option), c.option) << c.raw;
    EXPECT_EQ(m.contains(KeyModifiers::control), c.control) << c.raw;
    EXPECT_EQ(m.contains(KeyModifiers::shift), c.shift) << c.raw;
  }
}

// Walks the coding table of SpecialKey, so a key added there is covered without touching this
// test.
TEST(SpecialKey, EveryKeyHasItsOwnVirtualKeyCode) {
  std::set<int> codes;
  for (const auto& c : Coding<SpecialKey>::shape.cases) {
    const int code = virtualKeyCode(c.value);
    // 127 is the highest code the Mac key name lookup answers for.
    EXPECT_LE(code, 127) << c.rawValue;
    codes.insert(code);
  }
  // The set drops duplicates, so an equal size proves that no two keys share a code.
  EXPECT_EQ(codes.size(), Coding<SpecialKey>::shape.cases.size());
  EXPECT_EQ(virtualKeyCode(SpecialKey::returnKey), 36);
  EXPECT_EQ(virtualKeyCode(SpecialKey::f5), 96);
}

// Text, key codes and shortcuts could reveal a password, so the trace keeps the case name and
// replaces the body with an ellipsis. Launch shows that other content stays readable.
TEST(ClientMessage, TraceShowsContentExceptTypedTextAndKeys) {
  EXPECT_EQ(traceDescription(M::Text{"secret password"}), R"({"text":…})");
  EXPECT_EQ(traceDescription(M::KeyPress{12, KeyModifiers::command}), R"({"keyPress":…})");
  EXPECT_EQ(traceDescription(M::Shortcut{"q", KeyModifiers::command}), R"({"shortcut":…})");
  EXPECT_EQ(traceDescription(M::Launch{"org.example.App"}),
            R"({"launch":{"bundleID":"org.example.App"}})");
}

}  // namespace
}  // namespace tapdeck
