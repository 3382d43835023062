#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "protocol/coding_shape.hpp"
#include "protocol/tagged_union.hpp"

namespace tapdeck {

// What the host tells a phone about itself once the phone is authenticated.
struct MacInfo {
  std::string name;
  double screenWidth = 0;   // main display, points
  double screenHeight = 0;  // main display, points
  bool allowsPowerActions = false;
  std::string appVersion;  // empty when the application has none
  std::optional<bool> supportsScreen = true;
  std::optional<bool> supportsKeyboard = true;
  std::optional<std::string> platform;  // read when a peer sends it; this host leaves it out
  bool operator==(const MacInfo&) const = default;
};

// One launchable application.
struct MacApp {
  std::string bundleID;  // the value that `launch` takes back
  std::string name;
  std::optional<Bytes> iconPNG;  // left out when there is no icon
  bool isRunning = false;
  bool operator==(const MacApp&) const = default;
};

// The system cursor's image; sizes are fractions of the main display, the hot spot a fraction of
// the cursor's own size.
struct CursorShape {
  Bytes png;
  double width = 0;
  double height = 0;
  double hotSpotX = 0;
  double hotSpotY = 0;
  bool operator==(const CursorShape&) const = default;
};

// What one key produces alone, with Shift and with Option; any may be empty.
struct KeyLabel {
  std::string base;
  std::string shift;
  std::string option;
  bool operator==(const KeyLabel&) const = default;
};

struct KeyboardLabels {
  enum class Kind { ansi, iso, jis };

  Kind kind = Kind::ansi;
  std::map<std::int64_t, KeyLabel> keys;  // by virtual key code
  bool operator==(const KeyboardLabels&) const = default;
};

enum class ScreenUnavailableReason {
  permission,  // no permission to record the screen
  failed,      // capture or encoder could not be set up, or the capture stopped on an error
};

// Everything the host sends to an authenticated phone as JSON. One struct per case, in the
// protocol's declaration order; dispatch with visit() or as<Case>().
struct ServerMessage : TaggedUnionAccess<ServerMessage> {
  struct Welcome {
    MacInfo info;
    bool operator==(const Welcome&) const = default;
  };
  struct Apps {
    std::vector<MacApp> apps;
    bool operator==(const Apps&) const = default;
  };
  struct Notice {
    std::string text;
    bool operator==(const Notice&) const = default;
  };
  struct Pong {
    bool operator==(const Pong&) const = default;
  };
  // The pixel size the video encoder was set up for.
  struct ScreenStarted {
    std::int64_t width;
    std::int64_t height;
    bool operator==(const ScreenStarted&) const = default;
  };
  struct ScreenUnavailable {
    ScreenUnavailableReason reason;
    bool operator==(const ScreenUnavailable&) const = default;
  };
  // Pointer position as fractions of the main display, and how many moves were carried out.
  struct Cursor {
    double x;
    double y;
    std::int64_t applied;
    bool operator==(const Cursor&) const = default;
  };
  // The case `cursorShape`, carrying the record of the same name.
  struct CursorShape {
    tapdeck::CursorShape shape;
    bool operator==(const CursorShape&) const = default;
  };
  struct KeyboardLayout {
    KeyboardLabels labels;
    bool operator==(const KeyboardLayout&) const = default;
  };

  using Value = std::variant<Welcome, Apps, Notice, Pong, ScreenStarted, ScreenUnavailable, Cursor,
                             CursorShape, KeyboardLayout>;

  Value value;

  ServerMessage() = default;
  template <class Case>
  requires std::is_constructible_v<Value, Case&&> ServerMessage(Case&& message)
      : value(std::forward<Case>(message)) {}  // NOLINT: any case

  bool operator==(const ServerMessage&) const = default;
};

template <>
struct Coding<MacInfo> {
  static constexpr auto shape = record<MacInfo>(
      field("name", &MacInfo::name), field("screenWidth", &MacInfo::screenWidth),
      field("screenHeight", &MacInfo::screenHeight),
      field("allowsPowerActions", &MacInfo::allowsPowerActions),
      field("appVersion", &MacInfo::appVersion), field("supportsScreen", &MacInfo::supportsScreen),
      field("supportsKeyboard", &MacInfo::supportsKeyboard), field("platform", &MacInfo::platform));
};

template <>
struct Coding<MacApp> {
  static constexpr auto shape =
      record<MacApp>(field("bundleID", &MacApp::bundleID), field("name", &MacApp::name),
                     field("iconPNG", &MacApp::iconPNG), field("isRunning", &MacApp::isRunning));
};

template <>
struct Coding<CursorShape> {
  static constexpr auto shape = record<CursorShape>(
      field("png", &CursorShape::png), field("width", &CursorShape::width),
      field("height", &CursorShape::height), field("hotSpotX", &CursorShape::hotSpotX),
      field("hotSpotY", &CursorShape::hotSpotY));
};

template <>
struct Coding<KeyLabel> {
  static constexpr auto shape =
      record<KeyLabel>(field("base", &KeyLabel::base), field("shift", &KeyLabel::shift),
                       field("option", &KeyLabel::option));
};

template <>
struct Coding<KeyboardLabels::Kind> {
  using Kind = KeyboardLabels::Kind;
  static constexpr auto shape =
      enumeration<Kind>({{Kind::ansi, "ansi"}, {Kind::iso, "iso"}, {Kind::jis, "jis"}});
};

template <>
struct Coding<KeyboardLabels> {
  static constexpr auto shape = record<KeyboardLabels>(field("kind", &KeyboardLabels::kind),
                                                       field("keys", &KeyboardLabels::keys));
};

template <>
struct Coding<ScreenUnavailableReason> {
  static constexpr auto shape = enumeration<ScreenUnavailableReason>({
      {ScreenUnavailableReason::permission, "permission"},
      {ScreenUnavailableReason::failed, "failed"},
  });
};

template <>
struct Coding<ServerMessage> {
  using M = ServerMessage;
  static constexpr auto shape = taggedUnion(
      &M::value,  //
      unionCase<M::Welcome>("welcome", field("_0", &M::Welcome::info)),
      unionCase<M::Apps>("apps", field("_0", &M::Apps::apps)),
      unionCase<M::Notice>("notice", field("_0", &M::Notice::text)), unionCase<M::Pong>("pong"),
      unionCase<M::ScreenStarted>("screenStarted", field("width", &M::ScreenStarted::width),
                                  field("height", &M::ScreenStarted::height)),
      unionCase<M::ScreenUnavailable>("screenUnavailable",
                                      field("_0", &M::ScreenUnavailable::reason)),
      unionCase<M::Cursor>("cursor", field("x", &M::Cursor::x), field("y", &M::Cursor::y),
                           field("applied", &M::Cursor::applied)),
      unionCase<M::CursorShape>("cursorShape", field("_0", &M::CursorShape::shape)),
      unionCase<M::KeyboardLayout>("keyboardLayout", field("_0", &M::KeyboardLayout::labels)));
};

// Instantiated once, in protocol/server_message.cpp.
extern template Result<std::string> encode(const ServerMessage&);
extern template Result<ServerMessage> decode<ServerMessage>(std::string_view);
extern template Result<ServerMessage> decode<ServerMessage>(ByteView);

}  // namespace tapdeck
