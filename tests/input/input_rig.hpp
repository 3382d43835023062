#pragma once

// The injector over the fake backend, in virtual time, and short ways to write the events a
// test expects.

#include <cstdint>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "core/virtual_clock.hpp"
#include "input/input_injector.hpp"
#include "platform/fake/fake_display_info.hpp"
#include "platform/fake/fake_input_event_poster.hpp"
#include "platform/fake/fake_key_translator.hpp"

namespace tapdeck::testing {

struct InputRig {
  explicit InputRig(DisplayBounds main = {0, 0, 1440, 900}) : displays(main) {}

  // What was posted since the last take.
  std::vector<InputEvent> take() {
    auto events = poster.events();
    poster.clear();
    return events;
  }

  VirtualClock clock;
  FakeInputEventPoster poster;
  FakeDisplayInfo displays;
  FakeKeyTranslator keys;
  InputInjector injector{poster, displays, keys, clock};
  Uuid peer = Uuid::random();
};

inline InputEvent pointerEvent(InputEventType type, DisplayPoint at, std::int32_t button,
                               std::int64_t deltaX = 0, std::int64_t deltaY = 0,
                               std::int64_t clickState = 0) {
  InputEvent e;
  e.type = type;
  e.location = at;
  e.mouseButton = button;
  e.deltaX = deltaX;
  e.deltaY = deltaY;
  e.clickState = clickState;
  return e;
}

inline InputEvent moved(DisplayPoint at, std::int64_t deltaX, std::int64_t deltaY) {
  return pointerEvent(InputEventType::mouseMoved, at, 0, deltaX, deltaY);
}

inline InputEvent pressed(InputEventType type, DisplayPoint at, std::int32_t button,
                          std::int64_t clickState) {
  return pointerEvent(type, at, button, 0, 0, clickState);
}

inline InputEvent key(bool down, std::uint16_t code, std::uint64_t flags) {
  InputEvent e;
  e.type = down ? InputEventType::keyDown : InputEventType::keyUp;
  e.keyCode = code;
  e.flags = flags;
  return e;
}

// A key press without modifiers: its down and its up.
inline std::vector<InputEvent> tap(std::uint16_t code, std::uint64_t flags = 0) {
  return {key(true, code, flags), key(false, code, flags)};
}

// One chunk of typed text: down and up of key 0, flags 0, the chunk on both.
inline std::vector<InputEvent> typed(const std::u16string& chunk) {
  auto events = tap(0);
  for (auto& e : events) e.text = chunk;
  return events;
}

inline std::vector<InputEvent> concat(std::initializer_list<std::vector<InputEvent>> parts) {
  std::vector<InputEvent> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace tapdeck::testing
