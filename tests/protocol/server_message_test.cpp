/*
 * Fixes the JSON text of ServerMessage and what its reader accepts. A message is an object with
 * one key, the case name; a case that wraps a single unnamed value puts it under "_0", while Pong,
 * ScreenStarted and Cursor write their members directly. Exact examples go through
 * expectExactWireForms, which compares text, and so member order as well, before decoding it back.
 * The other tests call encode or decode alone, for optional members, malformed input and numbers
 * JSON cannot express.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/server_message.hpp"
#include "wire_examples.hpp"

namespace tapdeck {
namespace {

using SM = ServerMessage;

// Leaves supportsScreen, supportsKeyboard and platform at their defaults. The expected texts show
// the first two as true and have no platform member.
MacInfo macInfo() {
  MacInfo info;
  info.name = "Studio";
  info.screenWidth = 1512;
  info.screenHeight = 982;
  info.allowsPowerActions = true;
  info.appVersion = "1.2";
  return info;
}

TEST(ServerMessage, PublishedExamplesEncodeExactly) {
  const testing::WireExample<ServerMessage> cases[] = {
      {SM::Pong{}, R"({"pong":{}})"},
      {SM::ScreenStarted{1920, 1080}, R"({"screenStarted":{"width":1920,"height":1080}})"},
      {SM::ScreenUnavailable{ScreenUnavailableReason::permission},
       R"({"screenUnavailable":{"_0":"permission"}})"},
      {SM::Cursor{0.5, 0.25, 17}, R"({"cursor":{"x":0.5,"y":0.25,"applied":17}})"},
      {SM::Apps{}, R"({"apps":{"_0":[]}})"},
      {SM::KeyboardLayout{}, R"({"keyboardLayout":{"_0":{"kind":"ansi","keys":{}}}})"},
      {SM::Apps{{MacApp{"org.example.App", "App", std::nullopt, true}}},
       R"({"apps":{"_0":[{"bundleID":"org.example.App","name":"App","isRunning":true}]}})"},
      {SM::Welcome{macInfo()},
       R"({"welcome":{"_0":{"name":"Studio","screenWidth":1512,"screenHeight":982,)"
       R"("allowsPowerActions":true,"appVersion":"1.2","supportsScreen":true,)"
       R"("supportsKeyboard":true}}})"},
  };
  // The message type is named because it cannot be deduced through the conversion from an array to
  // a span.
  testing::expectExactWireForms<ServerMessage>(cases);
}

// Every case, in declaration order, with the exact text the phone receives for it.
TEST(ServerMessage, EveryCaseHasItsExactWireFormInDeclarationOrder) {
  KeyboardLabels labels;
  labels.kind = KeyboardLabels::Kind::jis;
  labels.keys = {{50, KeyLabel{"`", "~", "\r"}}};
  const Bytes png = {0x89, 'P', 'N', 'G', 0, 0xff};  // Base64 "iVBORwD/"
  // Reverses two optional members of macInfo(): platform gets a value and appears,
  // supportsKeyboard loses its value and its key disappears instead of becoming null.
  MacInfo withPlatform = macInfo();
  withPlatform.platform = "linux";
  withPlatform.supportsKeyboard.reset();

  struct Case {
    ServerMessage message;
    std::string_view name;
    std::string text;
  };
  // The cursor row's applied count, 2 to the power 40, needs more than 32 bits, and its x of 1.0
  // is written as 1. In the last row the integer key 50 becomes the string "50", and the carriage
  // return becomes the two-character escape \r.
  const Case cases[] = {
      {SM::Welcome{withPlatform}, "welcome",
       R"({"welcome":{"_0":{"name":"Studio","screenWidth":1512,"screenHeight":982,)"
       R"("allowsPowerActions":true,"appVersion":"1.2","supportsScreen":true,)"
       R"("platform":"linux"}}})"},
      {SM::Apps{{MacApp{"a.b", "B", png, false}, MacApp{"c.d", "D", std::nullopt, true}}}, "apps",
       R"({"apps":{"_0":[{"bundleID":"a.b","name":"B","iconPNG":"iVBORwD/","isRunning":false},)"
       R"({"bundleID":"c.d","name":"D","isRunning":true}]}})"},
      {SM::Notice{"Restart and shut down are turned off in Tapdeck on your computer."}, "notice",
       R"({"notice":{"_0":"Restart and shut down are turned off in Tapdeck on your computer."}})"},
      {SM::Pong{}, "pong", R"({"pong":{}})"},
      {SM::ScreenStarted{2, 4}, "screenStarted", R"({"screenStarted":{"width":2,"height":4}})"},
      {SM::ScreenUnavailable{ScreenUnavailableReason::failed}, "screenUnavailable",
       R"({"screenUnavailable":{"_0":"failed"}})"},
      {SM::Cursor{1.0, -0.125, 1ll << 40}, "cursor",
       R"({"cursor":{"x":1,"y":-0.125,"applied":1099511627776}})"},
      {SM::CursorShape{CursorShape{png, 0.01, 0.02, 0.25, 0.5}}, "cursorShape",
       R"({"cursorShape":{"_0":{"png":"iVBORwD/","width":0.01,"height":0.02,"hotSpotX":0.25,)"
       R"("hotSpotY":0.5}}})"},
      {SM::KeyboardLayout{labels}, "keyboardLayout",
       R"({"keyboardLayout":{"_0":{"kind":"jis","keys":{"50":{"base":"`","shift":"~",)"
       R"("option":"\r"}}}}})"},
  };
  // A new alternative in the variant without a row stops the test here. The loop then ties row i
  // to variant index i, so reordering the alternatives fails too.
  ASSERT_EQ(std::size(cases), std::variant_size_v<ServerMessage::Value>);
  std::vector<testing::WireExample<ServerMessage>> examples;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.message.value.index(), i) << c.name;
    EXPECT_EQ(c.message.caseName(), c.name);
    examples.push_back({c.message, c.text});
  }
  testing::expectExactWireForms<ServerMessage>(examples);
}

TEST(ServerMessage, MacInfoIsWrittenWithExactlySevenMembers) {
  const auto text = encode(ServerMessage{SM::Welcome{macInfo()}});
  ASSERT_TRUE(text);
  // ordered_json keeps members in the order they were written; plain nlohmann::json would sort
  // them by name and hide a wrong order.
  const auto json = nlohmann::ordered_json::parse(*text)["welcome"]["_0"];
  std::vector<std::string> names;
  for (const auto& [name, value] : json.items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"name", "screenWidth", "screenHeight", "allowsPowerActions",
                                      "appVersion", "supportsScreen", "supportsKeyboard"}));
}

TEST(ServerMessage, ReaderToleratesWhatAPeerMayLeaveOutOrAdd) {
  // 1.5e3 is a valid JSON spelling of 1500, and the unknown member "future" is skipped. The
  // explicit null and the absent supportsKeyboard must read alike.
  const auto value = decode<ServerMessage>(
      R"({"welcome":{"_0":{"name":"n","screenWidth":1.5e3,"screenHeight":900,)"
      R"("allowsPowerActions":false,"appVersion":"","supportsScreen":null,"platform":"macOS",)"
      R"("future":[1]}}})");
  ASSERT_TRUE(value) << value.error().message();
  const MacInfo& info = value->as<SM::Welcome>()->info;
  EXPECT_EQ(info.screenWidth, 1500.0);
  EXPECT_EQ(info.supportsScreen, std::nullopt);
  // An absent member reads as no value, not as the true a fresh MacInfo starts with, so a caller
  // can tell silence from a stated answer.
  EXPECT_EQ(info.supportsKeyboard, std::nullopt);
  EXPECT_EQ(info.platform, "macOS");

  const auto app = decode<ServerMessage>(
      R"({"apps":{"_0":[{"bundleID":"x","name":"X","iconPNG":null,"isRunning":false}]}})");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->as<SM::Apps>()->apps.at(0).iconPNG, std::nullopt);
}

TEST(ServerMessage, MalformedPayloadsFailAsAWhole) {
  struct Case {
    const char* text;
    DecodingError error;
  };
  // One bad part refuses the whole message: key "50" is well formed, yet "a" beside it fails the
  // decode. An unrecognised case name such as "ping" reports invalidNumberOfKeys, not an error
  // about the name.
  const Case cases[] = {
      {R"({"keyboardLayout":{"_0":{"kind":"ansi","keys":{"50":{"base":"`","shift":"~",)"
       R"("option":""},"a":{"base":"","shift":"","option":""}}}}})",
       DecodingError::invalidDictionaryKey},
      {R"({"keyboardLayout":{"_0":{"kind":"ANSI","keys":{}}}})", DecodingError::unknownEnumValue},
      {R"({"keyboardLayout":{"_0":{"kind":"iso","keys":{"1":{"base":"a","shift":"A"}}}}})",
       DecodingError::missingMember},
      {R"({"apps":{"_0":[{"bundleID":"x","name":"X","iconPNG":"not base64","isRunning":true}]}})",
       DecodingError::invalidBase64},
      {R"({"apps":{"_0":{}}})", DecodingError::typeMismatch},
      {R"({"cursorShape":{"_0":{"png":"","width":1,"height":1,"hotSpotX":0}}})",
       DecodingError::missingMember},
      {R"({"screenUnavailable":{"_0":"denied"}})", DecodingError::unknownEnumValue},
      {R"({"ping":{}})", DecodingError::invalidNumberOfKeys},
  };
  for (const auto& c : cases) {
    const auto value = decode<ServerMessage>(std::string_view(c.text));
    EXPECT_EQ(value.error(), make_error_code(c.error)) << c.text;
  }
}

TEST(ServerMessage, NonFiniteNumbersAreNeverSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  MacInfo info = macInfo();
  info.screenHeight = inf;
  // JSON has no notation for NaN or infinity, so encode must return an error instead of text. Each
  // message holds one such number, either directly in the case or inside its wrapped value.
  const ServerMessage messages[] = {
      SM::Cursor{nan, 0, 1},
      SM::Welcome{info},
      SM::CursorShape{CursorShape{{}, 1, 1, -inf, 0}},
  };
  for (const auto& message : messages) {
    EXPECT_EQ(encode(message).error(), make_error_code(EncodingError::nonFiniteNumber))
        << message.caseName();
  }
}

}  // namespace
}  // namespace tapdeck
