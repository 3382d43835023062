/*
 * Pins the wire text of the protocol's enumerations by handing one table per enumeration to
 * expectWireNames. That helper deduces the row count from the array and compares it with the case
 * count in Coding<E>::shape, so an enumerator added without a row fails its test. It then encodes
 * each value to its quoted text and decodes that text back. The tests share no state, and a row's
 * place in its table is part of what is checked.
 */
#include <gtest/gtest.h>

#include "protocol/client_enums.hpp"
#include "protocol/server_message.hpp"
#include "wire_examples.hpp"

// The raw text of every enumeration case, written out: a phone compiled elsewhere sends and
// expects exactly these strings, so they cannot be taken from the code under test.

namespace tapdeck {
namespace {

using testing::expectWireNames;
using testing::WireName;

TEST(EnumWireNames, MouseButton) {
  // A row's position must equal the enumerator's numeric value: middle stands third, so it has to
  // be 2. Swapping two rows fails even when both texts are right.
  const WireName<MouseButton> names[] = {
      {MouseButton::left, "left"},
      {MouseButton::right, "right"},
      {MouseButton::middle, "middle"},
  };
  expectWireNames(names);
}

TEST(EnumWireNames, ScrollPhase) {
  // Two rows share a line, so the order runs left to right and then down: momentumBegan is 3 and
  // momentum is 4.
  const WireName<ScrollPhase> names[] = {
      {ScrollPhase::began, "began"},       {ScrollPhase::changed, "changed"},
      {ScrollPhase::ended, "ended"},       {ScrollPhase::momentumBegan, "momentumBegan"},
      {ScrollPhase::momentum, "momentum"}, {ScrollPhase::momentumEnded, "momentumEnded"},
  };
  expectWireNames(names);
}

TEST(EnumWireNames, SpecialKey) {
  // deleteKey is the one row whose text differs from its enumerator: delete is a C++ keyword and
  // cannot name an enumerator, yet the wire says "delete". returnKey keeps its suffix on the wire.
  const WireName<SpecialKey> names[] = {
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
  };
  expectWireNames(names);
}

TEST(EnumWireNames, MediaKey) {
  const WireName<MediaKey> names[] = {
      {MediaKey::playPause, "playPause"},       {MediaKey::next, "next"},
      {MediaKey::previous, "previous"},         {MediaKey::volumeUp, "volumeUp"},
      {MediaKey::volumeDown, "volumeDown"},     {MediaKey::mute, "mute"},
      {MediaKey::brightnessUp, "brightnessUp"}, {MediaKey::brightnessDown, "brightnessDown"},
  };
  expectWireNames(names);
}

TEST(EnumWireNames, SystemGesture) {
  const WireName<SystemGesture> names[] = {
      {SystemGesture::missionControl, "missionControl"}, {SystemGesture::appExpose, "appExpose"},
      {SystemGesture::spaceLeft, "spaceLeft"},           {SystemGesture::spaceRight, "spaceRight"},
      {SystemGesture::showDesktop, "showDesktop"},
  };
  expectWireNames(names);
}

TEST(EnumWireNames, PowerAction) {
  const WireName<PowerAction> names[] = {
      {PowerAction::lock, "lock"},       {PowerAction::displaySleep, "displaySleep"},
      {PowerAction::sleep, "sleep"},     {PowerAction::logOut, "logOut"},
      {PowerAction::restart, "restart"}, {PowerAction::shutDown, "shutDown"},
  };
  expectWireNames(names);
}

TEST(EnumWireNames, KeyboardKind) {
  using Kind = KeyboardLabels::Kind;
  // Lower case matters: the server message tests expect "ANSI" to be refused with
  // unknownEnumValue.
  const WireName<Kind> names[] = {{Kind::ansi, "ansi"}, {Kind::iso, "iso"}, {Kind::jis, "jis"}};
  expectWireNames(names);
}

TEST(EnumWireNames, ScreenUnavailableReason) {
  const WireName<ScreenUnavailableReason> names[] = {
      {ScreenUnavailableReason::permission, "permission"},
      {ScreenUnavailableReason::failed, "failed"},
  };
  expectWireNames(names);
}

}  // namespace
}  // namespace tapdeck
