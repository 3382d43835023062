/*
 * Decides event by event what survives a drop, by remembering the presses dropped so far. A press
 * enters the set and goes; a release that finds its press there takes it out and goes too, while
 * one that finds none stays. The answers depend on earlier calls, so events must come in queue
 * order.
 */
#include "platform/dropped_presses.hpp"

#include <optional>

namespace tapdeck {
namespace {

constexpr std::int64_t mediaDown = 0xA;
constexpr std::int64_t mediaUp = 0xB;

}  // namespace

bool DroppedPresses::keeps(const InputEvent& e) {
  std::optional<std::pair<Kind, std::int64_t>> pressed;
  bool release = false;
  switch (e.type) {
    case InputEventType::keyDown:
    case InputEventType::keyUp:
      // Text rides on key events whose key is not pressed as such: nothing to release.
      if (!e.text.empty()) return false;
      pressed = std::pair{Kind::key, std::int64_t{e.keyCode}};
      release = e.type == InputEventType::keyUp;
      break;
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
      pressed = std::pair{Kind::button, std::int64_t{0}};
      release = e.type == InputEventType::leftMouseUp;
      break;
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
      pressed = std::pair{Kind::button, std::int64_t{1}};
      release = e.type == InputEventType::rightMouseUp;
      break;
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp:
      pressed = std::pair{Kind::button, std::int64_t{e.mouseButton}};
      release = e.type == InputEventType::otherMouseUp;
      break;
    case InputEventType::systemDefined: {
      // The state sits in bits 8 to 15 and the key above them: data1 0x100A00 is a press (0xA) of
      // key 0x10.
      const std::int64_t state = (e.data1 >> 8) & 0xFF;
      if (state != mediaDown && state != mediaUp) return false;
      pressed = std::pair{Kind::media, e.data1 >> 16};
      release = state == mediaUp;
      break;
    }
    default:
      return false;
  }
  if (!release) {
    dropped_.insert(*pressed);
    return false;
  }
  // Nothing erased means the press was not dropped in this walk, so its release must stay.
  return dropped_.erase(*pressed) == 0;
}

}  // namespace tapdeck
