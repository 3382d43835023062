/*
 * Checks how the words typed after a command's name become a protocol message. Each case looks its
 * command up in the table by name, hands the words to buildMessage, and compares the result with a
 * finished message or with an error code. The errors are those of the message decoder, so a wrong
 * word is reported in the same terms as a wrong member in JSON.
 */
#include "client/message_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/coding_error.hpp"

namespace tapdeck {
namespace {

// Throws for a name that is not in the table, so a misspelt case fails its test instead of
// dereferencing the end iterator.
const MessageCommand& command(const std::string& name) {
  const auto& all = messageCommands();
  auto found =
      std::find_if(all.begin(), all.end(), [&](const MessageCommand& c) { return c.name == name; });
  if (found == all.end()) throw std::runtime_error("no command " + name);
  return *found;
}

TEST(MessageCommandsTest, WordsBecomeTheMessage) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::int64_t modifiers;
    ClientMessage expected;
  };
  // Words fill the message's members in order, and trailing ones may have defaults: click without
  // words means the left button once. A button's "down" and "up" become true and false. Modifiers
  // come separately, as a number whose bits are passed on unchanged.
  const Case cases[] = {
      {"move", {"1.5", "-2"}, 0, ClientMessage::Move{1.5, -2}},
      {"moveAbsolute", {"0.25", "1"}, 0, ClientMessage::MoveAbsolute{0.25, 1}},
      {"click", {}, 0, ClientMessage::Click{MouseButton::left, 1}},
      {"click", {"right"}, 0, ClientMessage::Click{MouseButton::right, 1}},
      {"click", {"middle", "3"}, 0, ClientMessage::Click{MouseButton::middle, 3}},
      {"button", {"left", "down"}, 0, ClientMessage::Button{MouseButton::left, true}},
      {"button", {"right", "up"}, 0, ClientMessage::Button{MouseButton::right, false}},
      {"scroll",
       {"0", "-4.5", "momentumBegan"},
       0,
       ClientMessage::Scroll{0, -4.5, ScrollPhase::momentumBegan}},
      {"text", {"h\u00e9llo \"w\"\n"}, 0, ClientMessage::Text{"h\u00e9llo \"w\"\n"}},
      {"key", {"f5"}, 9, ClientMessage::Key{SpecialKey::f5, KeyModifiers{9}}},
      {"shortcut", {"c"}, 1, ClientMessage::Shortcut{"c", KeyModifiers::command}},
      {"keyPress", {"36"}, 0, ClientMessage::KeyPress{36, KeyModifiers::none}},
      {"media", {"playPause"}, 0, ClientMessage::Media{MediaKey::playPause}},
      {"gesture", {"spaceLeft"}, 0, ClientMessage::Gesture{SystemGesture::spaceLeft}},
      {"launch", {"org.example.Editor"}, 0, ClientMessage::Launch{"org.example.Editor"}},
      {"power", {"displaySleep"}, 0, ClientMessage::Power{PowerAction::displaySleep}},
      {"apps", {}, 0, ClientMessage::RequestApps{}},
      {"layout", {}, 0, ClientMessage::RequestKeyboardLayout{}},
  };
  for (const auto& c : cases) {
    auto message = buildMessage(command(c.name), c.words, c.modifiers);
    // Stops the test on an error, since the next line reads the message out of the result.
    ASSERT_TRUE(message.ok()) << c.name << ": " << message.error().message();
    EXPECT_EQ(*message, c.expected) << c.name;
  }
}

TEST(MessageCommandsTest, WordsTheHostWouldRefuseAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    DecodingError error;
  };
  // The kind of mistake decides the code. Too few words give a missing member, too many an invalid
  // number of keys, text that does not parse as a number a type mismatch, and a name outside an
  // enumeration an unknown value. The long keyPress number exceeds 64 bits and is refused, not
  // wrapped or clamped.
  const Case cases[] = {
      {"move", {"1"}, DecodingError::missingMember},
      {"move", {"1", "2", "3"}, DecodingError::invalidNumberOfKeys},
      {"move", {"one", "2"}, DecodingError::typeMismatch},
      {"move", {"1px", "2"}, DecodingError::typeMismatch},
      {"move", {"nan", "2"}, DecodingError::typeMismatch},  // no JSON form
      {"move", {"inf", "2"}, DecodingError::typeMismatch},
      {"move", {"", "2"}, DecodingError::typeMismatch},
      {"click", {"left", "2.5"}, DecodingError::typeMismatch},
      {"click", {"Left"}, DecodingError::unknownEnumValue},  // raw values are case-sensitive
      {"button", {"left", "pressed"}, DecodingError::typeMismatch},
      {"key", {"F5"}, DecodingError::unknownEnumValue},
      {"scroll", {"0", "1", "moving"}, DecodingError::unknownEnumValue},
      {"keyPress", {"99999999999999999999"}, DecodingError::typeMismatch},
  };
  for (const auto& c : cases) {
    auto message = buildMessage(command(c.name), c.words);
    // Prints the first word to identify the case, so every case here needs at least one, even if
    // it is empty.
    EXPECT_EQ(message.error(), make_error_code(c.error)) << c.name << " " << c.words[0];
  }
}

}  // namespace
}  // namespace tapdeck
