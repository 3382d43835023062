/*
 * Turns command-line words into a protocol message by way of JSON. A table gives each command's
 * word, the message case it sends and its positional parameters. buildMessage walks one entry,
 * converts each word according to its parameter's kind, collects the values under their JSON keys
 * and passes the object to the protocol's decoder. A new command that uses the existing kinds
 * therefore needs only a table entry.
 */
#include "client/message_commands.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "protocol/client_enums.hpp"
#include "protocol/coding.hpp"
#include "protocol/coding_error.hpp"

namespace tapdeck {
namespace {

using Kind = MessageParameter::Kind;

// Reads the words from the protocol's own description of the enumeration, so the choices offered
// follow it without a second list to maintain.
template <class E>
std::vector<std::string> rawValues() {
  std::vector<std::string> values;
  for (const auto& c : Coding<E>::shape.cases) values.emplace_back(c.rawValue);
  return values;
}

// The two empty braces are choices and defaultWord; with no default the parameter is required.
MessageParameter number(std::string name, std::string key, std::string help) {
  return {std::move(name), std::move(key), Kind::number, {}, {}, std::move(help)};
}

MessageParameter text(std::string name, std::string key, std::string help) {
  return {std::move(name), std::move(key), Kind::text, {}, {}, std::move(help)};
}

// The default word is not compared with the choices here; it takes the same path through
// buildMessage as a typed word.
template <class E>
MessageParameter choice(std::string name, std::string key, std::string help,
                        std::string defaultWord = {}) {
  return {std::move(name), std::move(key),         Kind::choice,
          rawValues<E>(),  std::move(defaultWord), std::move(help)};
}

// The order of yes and no matters: valueOf reads the first choice as true and the second as false.
MessageParameter flag(std::string name, std::string key, std::string yes, std::string no,
                      std::string help) {
  return {std::move(name), std::move(key), Kind::flag, {std::move(yes), std::move(no)}, {},
          std::move(help)};
}

std::vector<MessageCommand> makeCommands() {
  const auto integer = [](std::string name, std::string key, std::string help,
                          std::string defaultWord = {}) {
    return MessageParameter{std::move(name),        std::move(key), Kind::integer, {},
                            std::move(defaultWord), std::move(help)};
  };
  // Command word and case name are the same except for apps and layout, which send requestApps and
  // requestKeyboardLayout. A closing true sets takesModifiers.
  return {
      {"move",
       "move",
       "Move the pointer by DX, DY points",
       {number("DX", "dx", "points to the right"), number("DY", "dy", "points down")}},
      {"moveAbsolute",
       "moveAbsolute",
       "Place the pointer at X, Y as fractions of the main display (0 to 1)",
       {number("X", "x", "0 left edge, 1 right edge"), number("Y", "y", "0 top, 1 bottom")}},
      {"click",
       "click",
       "Click a mouse button",
       {choice<MouseButton>("BUTTON", "button", "mouse button", "left"),
        integer("COUNT", "count", "1 single, 2 double, 3 triple click", "1")}},
      {"button",
       "button",
       "Press or release a mouse button and keep it so: moves in between drag",
       {choice<MouseButton>("BUTTON", "button", "mouse button"),
        flag("STATE", "down", "down", "up", "down or up")}},
      {"scroll",
       "scroll",
       "Scroll by DX, DY in a gesture phase",
       {number("DX", "dx", "horizontal amount"), number("DY", "dy", "vertical amount"),
        choice<ScrollPhase>("PHASE", "phase", "gesture phase")}},
      {"text", "text", "Type a text", {text("STRING", "_0", "the text to type")}},
      {"key", "key", "Press a named key", {choice<SpecialKey>("NAME", "_0", "the key")}, true},
      {"shortcut",
       "shortcut",
       "Press the key that types CHAR, with modifiers",
       {text("CHAR", "character", "the character")},
       true},
      {"keyPress",
       "keyPress",
       "Press the key with this virtual key code (0 to 127)",
       {integer("CODE", "code", "virtual key code")},
       true},
      {"media", "media", "Press a media key", {choice<MediaKey>("KEY", "_0", "the media key")}},
      {"gesture",
       "gesture",
       "Trigger a system gesture",
       {choice<SystemGesture>("NAME", "_0", "the gesture")}},
      {"launch",
       "launch",
       "Launch an application",
       {text("BUNDLEID", "bundleID", "the application's identifier, as `apps` lists it")}},
      {"power",
       "power",
       "Carry out a power action on the host",
       {choice<PowerAction>("ACTION", "_0", "the action")}},
      {"apps", "requestApps", "Ask for the application list", {}},
      {"layout", "requestKeyboardLayout", "Ask for the keyboard layout", {}},
  };
}

// The word as the JSON value of its kind; nothing when it is not one.
std::optional<nlohmann::json> valueOf(const MessageParameter& parameter, const std::string& word) {
  const char* begin = word.data();
  const char* end = word.data() + word.size();
  switch (parameter.kind) {
    case Kind::number: {
      // strtod, not from_chars: it reads the same decimal forms on every standard library.
      char* stop = nullptr;
      // Parsing must use up the whole word: "12px" stops at the p and is refused. An empty word
      // needs its own test, since there stop equals end. "inf", "nan" and an overflowing "1e999"
      // do parse, and isfinite refuses them because JSON has no such numbers.
      const double value = std::strtod(begin, &stop);
      if (word.empty() || stop != end || !std::isfinite(value)) return std::nullopt;
      return value;
    }
    case Kind::integer: {
      std::int64_t value = 0;
      // Stricter than the number case: "2.0" stops at the point, "+2" does not parse, and a value
      // beyond 64 bits sets error. The range a command's help mentions is not tested here, so "-3"
      // passes.
      auto [stop, error] = std::from_chars(begin, end, value);
      if (word.empty() || error != std::errc() || stop != end) return std::nullopt;
      return value;
    }
    // A choice is passed on as it stands; comparing it with the enumeration is left to the decoder
    // in buildMessage.
    case Kind::text:
    case Kind::choice:
      return word;
    case Kind::flag:
      if (word == parameter.choices.at(0)) return true;
      if (word == parameter.choices.at(1)) return false;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Built on first use and kept until the program ends, so references to its entries stay valid.
const std::vector<MessageCommand>& messageCommands() {
  static const std::vector<MessageCommand> commands = makeCommands();
  return commands;
}

// For example, `move 3 -4` becomes {"move":{"dx":3.0,"dy":-4.0}}, and a bare `click` takes its
// defaults to become {"click":{"button":"left","count":1}}.
Result<ClientMessage> buildMessage(const MessageCommand& command,
                                   const std::vector<std::string>& words, std::int64_t modifiers) {
  if (words.size() > command.parameters.size()) return DecodingError::invalidNumberOfKeys;
  nlohmann::json payload = nlohmann::json::object();
  for (std::size_t i = 0; i < command.parameters.size(); ++i) {
    const MessageParameter& parameter = command.parameters[i];
    // Absence is judged by position, not by content: an empty word that was given counts as
    // present and is not replaced by the default.
    if (i >= words.size() && parameter.defaultWord.empty()) return DecodingError::missingMember;
    auto value = valueOf(parameter, i < words.size() ? words[i] : parameter.defaultWord);
    if (!value) return DecodingError::typeMismatch;
    payload[parameter.key] = std::move(*value);
  }
  // For a command that takes no modifiers the argument has no effect.
  if (command.takesModifiers) payload["modifiers"] = modifiers;
  // The inner braces form a key and value pair, which makes nlohmann::json build an object with
  // the case name as its single member.
  return decodeJson<ClientMessage>(nlohmann::json{{command.caseName, std::move(payload)}});
}

}  // namespace tapdeck
