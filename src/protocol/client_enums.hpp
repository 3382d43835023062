#pragma once

#include <cstdint>

#include "protocol/coding_shape.hpp"

namespace tapdeck {

enum class MouseButton { left, right, middle };

// The phases of a trackpad-style scroll: fingers down, then the coasting that follows.
enum class ScrollPhase { began, changed, ended, momentumBegan, momentum, momentumEnded };

// Named keys; the raw value of each is its case name, except deleteKey ("delete", a C++ keyword).
enum class SpecialKey {
  returnKey,
  tab,
  space,
  deleteKey,
  forwardDelete,
  escape,
  left,
  right,
  up,
  down,
  home,
  end,
  pageUp,
  pageDown,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
};

// The virtual key code (0 to 127) of the key that a SpecialKey stands for.
std::uint8_t virtualKeyCode(SpecialKey key);

enum class MediaKey {
  playPause,
  next,
  previous,
  volumeUp,
  volumeDown,
  mute,
  brightnessUp,
  brightnessDown,
};

enum class SystemGesture { missionControl, appExpose, spaceLeft, spaceRight, showDesktop };

enum class PowerAction { lock, displaySleep, sleep, logOut, restart, shutDown };

// Modifier keys held during a key press, written as one integer holding the raw bit set. The
// raw value is kept as received; only its four defined bits within the lowest eight count.
struct KeyModifiers {
  static const KeyModifiers none;
  static const KeyModifiers command;
  static const KeyModifiers option;
  static const KeyModifiers control;
  static const KeyModifiers shift;

  std::int64_t rawValue = 0;

  // The modifiers that take effect: the defined bits of the lowest eight, nothing else.
  constexpr KeyModifiers effective() const { return {rawValue & 0x0F}; }
  constexpr bool contains(KeyModifiers other) const {
    return (effective().rawValue & other.rawValue) == other.rawValue;
  }
  constexpr KeyModifiers operator|(KeyModifiers other) const { return {rawValue | other.rawValue}; }
  constexpr bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::none{0};
inline constexpr KeyModifiers KeyModifiers::command{1};
inline constexpr KeyModifiers KeyModifiers::option{2};
inline constexpr KeyModifiers KeyModifiers::control{4};
inline constexpr KeyModifiers KeyModifiers::shift{8};

template <>
struct Coding<MouseButton> {
  static constexpr auto shape = enumeration<MouseButton>({
      {MouseButton::left, "left"},
      {MouseButton::right, "right"},
      {MouseButton::middle, "middle"},
  });
};

template <>
struct Coding<ScrollPhase> {
  static constexpr auto shape = enumeration<ScrollPhase>({
      {ScrollPhase::began, "began"},
      {ScrollPhase::changed, "changed"},
      {ScrollPhase::ended, "ended"},
      {ScrollPhase::momentumBegan, "momentumBegan"},
      {ScrollPhase::momentum, "momentum"},
      {ScrollPhase::momentumEnded, "momentumEnded"},
  });
};

template <>
struct Coding<SpecialKey> {
  static constexpr auto shape = enumeration<SpecialKey>({
      {SpecialKey::returnKey, "returnKey"},
      {SpecialKey::tab, "tab"},
      {SpecialKey::space, "space"},
      {SpecialKey::deleteKey, "delete"},
      {SpecialKey::forwardDelete, "forwardDelete"},
      {SpecialKey::escape, "escape"},
      {SpecialKey::left, "left"},
      {SpecialKey::right, "right"},
      {SpecialKey::up, "up"},
      {SpecialKey::down, "down"},
      {SpecialKey::home, "home"},
      {SpecialKey::end, "end"},
      {SpecialKey::pageUp, "pageUp"},
      {SpecialKey::pageDown, "pageDown"},
      {SpecialKey::f1, "f1"},
      {SpecialKey::f2, "f2"},
      {SpecialKey::f3, "f3"},
      {SpecialKey::f4, "f4"},
      {SpecialKey::f5, "f5"},
      {SpecialKey::f6, "f6"},
      {SpecialKey::f7, "f7"},
      {SpecialKey::f8, "f8"},
      {SpecialKey::f9, "f9"},
      {SpecialKey::f10, "f10"},
      {SpecialKey::f11, "f11"},
      {SpecialKey::f12, "f12"},
  });
};

template <>
struct Coding<MediaKey> {
  static constexpr auto shape = enumeration<MediaKey>({
      {MediaKey::playPause, "playPause"},
      {MediaKey::next, "next"},
      {MediaKey::previous, "previous"},
      {MediaKey::volumeUp, "volumeUp"},
      {MediaKey::volumeDown, "volumeDown"},
      {MediaKey::mute, "mute"},
      {MediaKey::brightnessUp, "brightnessUp"},
      {MediaKey::brightnessDown, "brightnessDown"},
  });
};

template <>
struct Coding<SystemGesture> {
  static constexpr auto shape = enumeration<SystemGesture>({
      {SystemGesture::missionControl, "missionControl"},
      {SystemGesture::appExpose, "appExpose"},
      {SystemGesture::spaceLeft, "spaceLeft"},
      {SystemGesture::spaceRight, "spaceRight"},
      {SystemGesture::showDesktop, "showDesktop"},
  });
};

template <>
struct Coding<PowerAction> {
  static constexpr auto shape = enumeration<PowerAction>({
      {PowerAction::lock, "lock"},
      {PowerAction::displaySleep, "displaySleep"},
      {PowerAction::sleep, "sleep"},
      {PowerAction::logOut, "logOut"},
      {PowerAction::restart, "restart"},
      {PowerAction::shutDown, "shutDown"},
  });
};

template <>
struct Coding<KeyModifiers> {
  static constexpr auto shape = wrapper<KeyModifiers>(&KeyModifiers::rawValue);
};

}  // namespace tapdeck
