/*
 * Holds one phone message as a variant of plain structs and declares how each maps to JSON. A
 * sender's case struct converts to the message, and encode() writes it as an object with one
 * member named after the case; decode() picks the alternative by that name and fills it for
 * dispatch. Both directions use the same table, which must follow the variant's order. Decoding
 * checks types, enumeration names and integer ranges, not whether a value makes sense to act on.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/client_enums.hpp"
#include "protocol/coding_shape.hpp"
#include "protocol/tagged_union.hpp"

namespace tapdeck {

// Everything the phone sends once the secure channel is open. One struct per case, in the
// protocol's declaration order; dispatch with visit() or as<Case>().
struct ClientMessage : TaggedUnionAccess<ClientMessage> {
  struct Move {
    double dx;
    double dy;
    // The cases define their own comparison because std::variant's, and through it
    // ClientMessage's, compares the held structs.
    bool operator==(const Move&) const = default;
  };
  // Fractions of the main display's width and height, 0 at the left/top edge.
  struct MoveAbsolute {
    // Decoding does not clamp: 1.2 or -0.1 arrives as sent.
    double x;
    double y;
    bool operator==(const MoveAbsolute&) const = default;
  };
  struct Click {
    MouseButton button;
    // Any 64-bit integer decodes, zero and negative counts included.
    std::int64_t count;
    bool operator==(const Click&) const = default;
  };
  struct Button {
    MouseButton button;
    bool down;
    bool operator==(const Button&) const = default;
  };
  struct Scroll {
    double dx;
    double dy;
    ScrollPhase phase;
    bool operator==(const Scroll&) const = default;
  };
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  // Unlike Text, KeyPress and Shortcut, this case appears in full in traceDescription().
  struct Key {
    SpecialKey key;
    // Required even when no modifier is held: 0 says so, while a missing member fails the message.
    // Control with shift is 4 | 8 = 12. Comparison uses the raw value, so 24 and 8 differ although
    // both take effect as shift.
    KeyModifiers modifiers;
    bool operator==(const Key&) const = default;
  };
  struct Shortcut {
    // A string of any length decodes, an empty one included.
    std::string character;
    KeyModifiers modifiers;
    bool operator==(const Shortcut&) const = default;
  };
  struct Media {
    MediaKey key;
    bool operator==(const Media&) const = default;
  };
  struct Gesture {
    SystemGesture gesture;
    bool operator==(const Gesture&) const = default;
  };
  struct Launch {
    std::string bundleID;
    bool operator==(const Launch&) const = default;
  };
  struct Power {
    PowerAction action;
    bool operator==(const Power&) const = default;
  };
  // A case without payload still needs an object as its value: {"requestApps":{}} reads,
  // {"requestApps":null} fails as a type mismatch.
  struct RequestApps {
    bool operator==(const RequestApps&) const = default;
  };
  struct Ping {
    bool operator==(const Ping&) const = default;
  };
  // The largest video size in pixels that the phone wants.
  struct StartScreen {
    std::int64_t maxWidth;
    std::int64_t maxHeight;
    bool operator==(const StartScreen&) const = default;
  };
  struct StopScreen {
    bool operator==(const StopScreen&) const = default;
  };
  struct ScreenAck {
    // A negative number or one above 4294967295 fails the decoding rather than wrapping.
    std::uint32_t frame;
    bool operator==(const ScreenAck&) const = default;
  };
  struct RequestKeyframe {
    bool operator==(const RequestKeyframe&) const = default;
  };
  // A virtual key code; codes outside 0 to 127 read fine and are ignored by the receiver.
  struct KeyPress {
    std::int64_t code;
    KeyModifiers modifiers;
    bool operator==(const KeyPress&) const = default;
  };
  struct RequestKeyboardLayout {
    bool operator==(const RequestKeyboardLayout&) const = default;
  };
  struct UseWindowsKeys {
    bool operator==(const UseWindowsKeys&) const = default;
  };

  using Value =
      std::variant<Move, MoveAbsolute, Click, Button, Scroll, Text, Key, Shortcut, Media, Gesture,
                   Launch, Power, RequestApps, Ping, StartScreen, StopScreen, ScreenAck,
                   RequestKeyframe, KeyPress, RequestKeyboardLayout, UseWindowsKeys>;

  Value value;

  // Holds a Move of zeros, the first alternative; decodeJson() needs this as the value it then
  // overwrites.
  ClientMessage() = default;
  // Implicit, so a case struct can be passed where a message is expected. Without the constraint,
  // copying a non-const ClientMessage would choose this template over the copy constructor.
  template <class Case>
  requires std::is_constructible_v<Value, Case&&> ClientMessage(Case&& message)
      : value(std::forward<Case>(message)) {}  // NOLINT: any case

  bool operator==(const ClientMessage&) const = default;
};

// The line the debug trace prints for a message: its JSON text, except that the content of
// `text`, `keyPress` and `shortcut` (which may be a password being typed) is left out.
std::string traceDescription(const ClientMessage& message);

template <>
struct Coding<ClientMessage> {
  using M = ClientMessage;
  // Entries must keep the order of Value's alternatives, since the coder uses one index for both:
  // Click has index 2 in Value, so "click" must be the third entry. The quoted names are the wire
  // format, independent of the C++ names.
  static constexpr auto shape = taggedUnion(
      &M::value, unionCase<M::Move>("move", field("dx", &M::Move::dx), field("dy", &M::Move::dy)),
      unionCase<M::MoveAbsolute>("moveAbsolute", field("x", &M::MoveAbsolute::x),
                                 field("y", &M::MoveAbsolute::y)),
      unionCase<M::Click>("click", field("button", &M::Click::button),
                          field("count", &M::Click::count)),
      unionCase<M::Button>("button", field("button", &M::Button::button),
                           field("down", &M::Button::down)),
      unionCase<M::Scroll>("scroll", field("dx", &M::Scroll::dx), field("dy", &M::Scroll::dy),
                           field("phase", &M::Scroll::phase)),
      unionCase<M::Text>("text", field("_0", &M::Text::text)),
      unionCase<M::Key>("key", field("_0", &M::Key::key), field("modifiers", &M::Key::modifiers)),
      unionCase<M::Shortcut>("shortcut", field("character", &M::Shortcut::character),
                             field("modifiers", &M::Shortcut::modifiers)),
      unionCase<M::Media>("media", field("_0", &M::Media::key)),
      unionCase<M::Gesture>("gesture", field("_0", &M::Gesture::gesture)),
      unionCase<M::Launch>("launch", field("bundleID", &M::Launch::bundleID)),
      unionCase<M::Power>("power", field("_0", &M::Power::action)),
      unionCase<M::RequestApps>("requestApps"),  //
      unionCase<M::Ping>("ping"),
      unionCase<M::StartScreen>("startScreen", field("maxWidth", &M::StartScreen::maxWidth),
                                field("maxHeight", &M::StartScreen::maxHeight)),
      unionCase<M::StopScreen>("stopScreen"),
      unionCase<M::ScreenAck>("screenAck", field("frame", &M::ScreenAck::frame)),
      unionCase<M::RequestKeyframe>("requestKeyframe"),
      unionCase<M::KeyPress>("keyPress", field("code", &M::KeyPress::code),
                             field("modifiers", &M::KeyPress::modifiers)),
      unionCase<M::RequestKeyboardLayout>("requestKeyboardLayout"),
      unionCase<M::UseWindowsKeys>("useWindowsKeys"));
};

// Instantiated once, in protocol/client_message.cpp.
extern template Result<std::string> encode(const ClientMessage&);
// Callers link to that one copy and need not include coding.hpp, which holds the bodies and brings
// in the JSON library.
extern template Result<ClientMessage> decode<ClientMessage>(std::string_view);
// Views the bytes as characters and calls the overload above, so both accept the same texts.
extern template Result<ClientMessage> decode<ClientMessage>(ByteView);

}  // namespace tapdeck
