#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "platform/display_info.hpp"

namespace tapdeck {

// Whose values these are: the phone's. The phone speaks in a Mac's terms (its event types,
// virtual key codes, modifier flags, scroll phases, media key data), and the injector keeps
// them, on purpose: the pointer, scroll and keyboard logic is written in them, and nothing is
// translated twice. A backend decodes them for its desktop in one place: the XKB backends in
// platform/xkb/event_values.hpp (key codes, media keys, text), the fake one not at all (its
// event log records them as they are).

// A position in the global display space (points, y down), as DisplayBounds uses.
struct DisplayPoint {
  double x = 0;
  double y = 0;

  friend bool operator==(const DisplayPoint&, const DisplayPoint&) = default;
};

// The kinds of synthetic event the injector posts. The values are the desktop event types
// the pointer, scroll and keyboard logic is written in (left down 1, ..., system-defined 14).
enum class InputEventType : std::uint8_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  keyDown = 10,
  keyUp = 11,
  systemDefined = 14,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

// Modifier and key-class flags of keyboard events, as the keyboard logic computes them.
namespace InputEventFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
}  // namespace InputEventFlags

// One synthetic event with every field the injector sets; a backend reads the fields of
// its type and ignores the rest.
struct InputEvent {
  InputEventType type = InputEventType::mouseMoved;

  // Pointer events: where, which button (0 left, 1 right, 2 middle), click state, deltas.
  DisplayPoint location;
  std::int32_t mouseButton = 0;
  std::int64_t clickState = 0;
  std::int64_t deltaX = 0;
  std::int64_t deltaY = 0;

  // Scroll events: pixel units, wheel1 vertical and wheel2 horizontal, already whole.
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  bool continuous = false;
  std::int32_t scrollPhase = 0;    // 1 began, 2 changed, 4 ended, 0 none
  std::int32_t momentumPhase = 0;  // 1 begin, 2 continue, 3 end, 0 none

  // Keyboard events: the virtual key code of a Mac's ANSI keyboard (0 to 127), the flags, and
  // for text (key code 0) the characters to type (UTF-16, at most 20 units per event; the key
  // up repeats the key down's text).
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  std::u16string text;

  // System-defined events (media keys): subtype 8, data1 = key type << 16 | state << 8 (state
  // 0xA down, 0xB up).
  std::int32_t subtype = 0;
  std::int64_t data1 = 0;
  std::int64_t data2 = 0;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// The desktop's gestures that a backend may carry out in its own way.
enum class DesktopGesture : std::uint8_t {
  missionControl,
  appExpose,
  spaceLeft,
  spaceRight,
  showDesktop,
};

// Where synthetic input goes. Every event is posted for a source, the phone session whose
// message made it, so that what still waits for the desktop can be counted and dropped per
// phone. Main thread only, except where noted.
class InputEventPoster {
 public:
  virtual ~InputEventPoster() = default;

  // Posts the event, or queues it behind earlier ones still being carried out. False when
  // the event could not be made at all (it is then skipped, as the logic expects).
  virtual bool post(const InputEvent& event, const Uuid& source) = 0;

  // The pointer's real position; nothing when it cannot be read. Called with the pointer
  // state's lock held, possibly from a streamer's queue: safe from any thread.
  virtual std::optional<DisplayPoint> cursorLocation() const = 0;

  // Carries out a gesture the desktop's own way; false leaves it to the key sequences the
  // injector posts otherwise.
  virtual bool performGesture(DesktopGesture gesture, const Uuid& source) = 0;

  // How much of source's input waits to be carried out: each character of typed text counts
  // one (a text event's key up, which repeats its text, none), and so does every other event.
  virtual std::size_t queuedInput(const Uuid& source) const = 0;
  // Drops source's input that waits to be carried out. Releases of keys and buttons whose
  // press was carried out stay queued, so that nothing is left held.
  virtual void dropQueuedInput(const Uuid& source) = 0;
};

}  // namespace tapdeck
