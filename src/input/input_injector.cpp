#include "input/input_injector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "input/unicode_text.hpp"

namespace tapdeck {
namespace {

// ---- tables

// The desktop's button number and event types of each button; noButton is the row of moves
// while nothing is held.
struct ButtonRow {
  std::int32_t number;
  InputEventType down;
  InputEventType up;
  InputEventType moved;
};
constexpr ButtonRow noButton{0, InputEventType::mouseMoved, InputEventType::mouseMoved,
                             InputEventType::mouseMoved};

const ButtonRow& buttonRow(MouseButton button) {
  static constexpr ButtonRow left{0, InputEventType::leftMouseDown, InputEventType::leftMouseUp,
                                  InputEventType::leftMouseDragged};
  static constexpr ButtonRow right{1, InputEventType::rightMouseDown, InputEventType::rightMouseUp,
                                   InputEventType::rightMouseDragged};
  static constexpr ButtonRow middle{2, InputEventType::otherMouseDown, InputEventType::otherMouseUp,
                                    InputEventType::otherMouseDragged};
  switch (button) {
    case MouseButton::left:
      return left;
    case MouseButton::right:
      return right;
    case MouseButton::middle:
      return middle;
  }
  return left;
}

// The scroll and momentum phase fields of each phase, and whether the gesture (or its
// coasting) ends with it, dropping the carried fractions.
struct PhaseRow {
  std::int32_t scrollPhase;
  std::int32_t momentumPhase;
  bool ends;
};

PhaseRow phaseRow(ScrollPhase phase) {
  switch (phase) {
    case ScrollPhase::began:
      return {1, 0, false};
    case ScrollPhase::changed:
      return {2, 0, false};
    case ScrollPhase::ended:
      return {4, 0, true};
    case ScrollPhase::momentumBegan:
      return {0, 1, false};
    case ScrollPhase::momentum:
      return {0, 2, false};
    case ScrollPhase::momentumEnded:
      return {0, 3, true};
  }
  return {0, 0, false};
}

// In press order: control first, command last.
struct ModifierRow {
  KeyModifiers bit;
  std::uint16_t keyCode;
  std::uint64_t flag;
};
constexpr ModifierRow modifierTable[] = {
    {KeyModifiers::control, 59, InputEventFlags::control},
    {KeyModifiers::option, 58, InputEventFlags::alternate},
    {KeyModifiers::shift, 56, InputEventFlags::shift},
    {KeyModifiers::command, 55, InputEventFlags::command},
};

constexpr std::uint16_t returnKeyCode = 36;
constexpr std::uint16_t tabKeyCode = 48;
// Text rides on key events of this key; the key itself is not what is typed.
constexpr std::uint16_t textKeyCode = 0;
constexpr std::size_t maxTextUnits = 20;

// The arrows are keys of the extended keyboard's own block and of its keypad; Home, End,
// the page keys and forward delete of the extended block.
std::uint64_t extraFlags(std::uint16_t code) {
  switch (code) {
    case 123:
    case 124:
    case 125:
    case 126:
      return InputEventFlags::secondaryFn | InputEventFlags::numericPad;
    case 115:
    case 116:
    case 117:
    case 119:
    case 121:
      return InputEventFlags::secondaryFn;
    default:
      return 0;
  }
}

// The desktop's auxiliary key type of each media key.
std::int64_t mediaKeyType(MediaKey key) {
  switch (key) {
    case MediaKey::playPause:
      return 16;
    case MediaKey::next:
      return 17;
    case MediaKey::previous:
      return 18;
    case MediaKey::volumeUp:
      return 0;
    case MediaKey::volumeDown:
      return 1;
    case MediaKey::mute:
      return 7;
    case MediaKey::brightnessUp:
      return 2;
    case MediaKey::brightnessDown:
      return 3;
  }
  return 0;
}
constexpr std::int32_t auxiliaryControlButtons = 8;
constexpr std::int64_t keyDownState = 0xA;
constexpr std::int64_t keyUpState = 0xB;

// What the desktop does for each gesture where the poster leaves it to keys. The overview of
// all windows has no key sequence here: it is the desktop's own or nothing.
struct GestureRow {
  DesktopGesture desktop;
  std::optional<std::uint16_t> keyCode;
  KeyModifiers modifiers;
};

GestureRow gestureRow(SystemGesture gesture) {
  switch (gesture) {
    case SystemGesture::missionControl:
      return {DesktopGesture::missionControl, std::nullopt, KeyModifiers::none};
    case SystemGesture::appExpose:
      return {DesktopGesture::appExpose, 125, KeyModifiers::control};
    case SystemGesture::spaceLeft:
      return {DesktopGesture::spaceLeft, 123, KeyModifiers::control};
    case SystemGesture::spaceRight:
      return {DesktopGesture::spaceRight, 124, KeyModifiers::control};
    case SystemGesture::showDesktop:
      return {DesktopGesture::showDesktop, 103, KeyModifiers::none};
  }
  return {DesktopGesture::showDesktop, std::nullopt, KeyModifiers::none};
}

// ---- numbers

// v truncated toward zero into Int, saturating; not a number gives 0.
template <class Int>
Int saturated(double v) {
  constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
  // For 64 bits this is 2^63, one past the maximum: every value below it converts.
  constexpr double high = static_cast<double>(std::numeric_limits<Int>::max());
  if (std::isnan(v)) return 0;
  if (v >= high) return std::numeric_limits<Int>::max();
  if (v <= low) return std::numeric_limits<Int>::min();
  return static_cast<Int>(v);
}

// Event deltas are whole, rounded half away from zero.
std::int64_t roundedDelta(double v) { return saturated<std::int64_t>(std::round(v)); }

double finiteOrZeroIfNaN(double v) { return std::isnan(v) ? 0 : v; }

// The fraction of the main display, 0 for anything at or below 0 (and for not a number), 1
// above 1.
double unitFraction(double v) { return v > 0 ? std::min(v, 1.0) : 0; }

bool contains(const DisplayBounds& r, DisplayPoint p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// Limits v to [low, high - 1]; a rectangle without width keeps low.
double clampInto(double v, double low, double length) {
  return std::min(std::max(v, low), std::max(low, low + length - 1));
}

}  // namespace

InputInjector::InputInjector(InputEventPoster& poster, const DisplayInfo& displays,
                             KeyTranslator& keys, const Clock& clock)
    : poster_(poster),
      displays_(displays),
      layout_(keys),
      pointer_(std::make_shared<PointerState>(poster, clock)) {}

// ---- the queue a phone may fill

std::size_t InputInjector::room(const Uuid& peer) {
  const std::size_t queued = poster_.queuedInput(peer);
  if (queued < maxQueuedInput) return maxQueuedInput - queued;
  noteDropped(peer);
  return 0;
}

void InputInjector::noteDropped(const Uuid& peer) {
  if (!overflowing_.insert(peer).second) return;
  logger("input")->warn(
      "a phone has {} characters and events waiting for the desktop: its further input is "
      "dropped until they are carried out",
      maxQueuedInput);
}

void InputInjector::forget(const Uuid& peer) {
  poster_.dropQueuedInput(peer);
  if (heldButton_ && heldBy_ == peer) setButton(*heldButton_, false, peer);
  // Even if the release could not be made, no phone holds the button any more.
  if (heldBy_ == peer) heldButton_.reset();
  overflowing_.erase(peer);
  pointer_->forget(peer);
}

// ---- pointer

// The pointer crosses freely between displays through their shared edges; a candidate off
// every display is pulled into the display the pointer came from (or the first one), whose
// far edges count one point in.
DisplayPoint InputInjector::clampToDisplays(DisplayPoint candidate, DisplayPoint previous) const {
  std::vector<DisplayBounds> all = displays_.activeDisplays();
  for (const auto& r : all) {
    if (contains(r, candidate)) return candidate;
  }
  const DisplayBounds* rect = nullptr;
  for (const auto& r : all) {
    if (contains(r, previous)) {
      rect = &r;
      break;
    }
  }
  // With no active display at all, the main display's bounds are the best guess left.
  const DisplayBounds fallback = all.empty() ? displays_.mainDisplayBounds() : all.front();
  if (!rect) rect = &fallback;
  return {clampInto(candidate.x, rect->x, rect->width),
          clampInto(candidate.y, rect->y, rect->height)};
}

void InputInjector::postMove(DisplayPoint target, double deltaX, double deltaY, const Uuid& peer) {
  const ButtonRow& row = heldButton_ ? buttonRow(*heldButton_) : noButton;
  InputEvent event;
  event.type = row.moved;
  event.location = target;
  event.mouseButton = row.number;
  event.deltaX = roundedDelta(deltaX);
  event.deltaY = roundedDelta(deltaY);
  if (!poster_.post(event, peer)) return;
  pointer_->notePosted(target);
}

void InputInjector::moveBy(double dx, double dy, const Uuid& peer) {
  // A dropped move still counts as handled: the phone's reports must not wait for it.
  if (room(peer) != 0) {
    const DisplayPoint base = pointer_->basePoint();
    const DisplayPoint candidate{base.x + finiteOrZeroIfNaN(dx), base.y + finiteOrZeroIfNaN(dy)};
    // The event carries the requested delta, not the clamped one.
    postMove(clampToDisplays(candidate, base), dx, dy, peer);
  }
  pointer_->noteApplied(peer);
}

void InputInjector::moveTo(double x, double y, const Uuid& peer) {
  if (room(peer) != 0) {
    const DisplayBounds r = displays_.mainDisplayBounds();
    const DisplayPoint target{r.x + (r.width - 1) * unitFraction(x),
                              r.y + (r.height - 1) * unitFraction(y)};
    const DisplayPoint base = pointer_->basePoint();
    postMove(target, target.x - base.x, target.y - base.y, peer);
  }
  pointer_->noteApplied(peer);
}

void InputInjector::postButton(MouseButton button, bool down, DisplayPoint at,
                               std::int64_t clickState, const Uuid& peer) {
  const ButtonRow& row = buttonRow(button);
  InputEvent event;
  event.type = down ? row.down : row.up;
  event.location = at;
  event.mouseButton = row.number;
  event.clickState = clickState;
  poster_.post(event, peer);
}

void InputInjector::click(MouseButton button, std::int64_t count, const Uuid& peer) {
  if (room(peer) == 0) return;
  if (heldButton_) setButton(*heldButton_, false, peer);
  const DisplayPoint base = pointer_->basePoint();
  const std::int64_t clicks = std::clamp<std::int64_t>(count, 1, 3);
  postButton(button, true, base, clicks, peer);
  postButton(button, false, base, clicks, peer);
}

void InputInjector::setButton(MouseButton button, bool down, const Uuid& peer) {
  if (down && room(peer) == 0) return;
  const ButtonRow& row = buttonRow(button);
  InputEvent event;
  event.type = down ? row.down : row.up;
  event.location = pointer_->basePoint();
  event.mouseButton = row.number;
  event.clickState = 1;
  if (!poster_.post(event, peer)) return;
  // A release clears whatever was held; a second press replaces the first unreleased.
  if (down) {
    heldButton_ = button;
    heldBy_ = peer;
  } else {
    heldButton_.reset();
    heldBy_ = {};
  }
}

// ---- scroll

void InputInjector::scroll(double dx, double dy, ScrollPhase phase, const Uuid& peer) {
  if (room(peer) == 0) return;
  const double totalX = finiteOrZeroIfNaN(dx) + scrollRemainder_.x;
  const double totalY = finiteOrZeroIfNaN(dy) + scrollRemainder_.y;
  const double wholeX = std::trunc(totalX);
  const double wholeY = std::trunc(totalY);
  // An infinite total carries nothing; a huge finite one has no fraction to carry.
  scrollRemainder_ = {std::isfinite(totalX) ? totalX - wholeX : 0,
                      std::isfinite(totalY) ? totalY - wholeY : 0};
  const PhaseRow row = phaseRow(phase);
  if (row.ends) scrollRemainder_ = {};

  // Every message is posted, also without whole pixels, so that each phase reaches the
  // desktop.
  InputEvent event;
  event.type = InputEventType::scrollWheel;
  event.wheel1 = saturated<std::int32_t>(wholeY);
  event.wheel2 = saturated<std::int32_t>(wholeX);
  event.continuous = true;
  event.scrollPhase = row.scrollPhase;
  event.momentumPhase = row.momentumPhase;
  poster_.post(event, peer);
}

// ---- keys and text

void InputInjector::postKey(std::uint16_t code, bool down, std::uint64_t flags, const Uuid& peer,
                            std::u16string text) {
  InputEvent event;
  event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
  event.keyCode = code;
  event.flags = flags;
  event.text = std::move(text);
  poster_.post(event, peer);
}

void InputInjector::pressKey(std::uint16_t code, KeyModifiers modifiers, std::uint64_t extraFlags,
                             const Uuid& peer) {
  if (code > 127 || room(peer) == 0) return;
  const KeyModifiers held = modifiers.effective();
  std::uint64_t flags = 0;
  for (const auto& row : modifierTable) {
    if (!held.contains(row.bit)) continue;
    flags |= row.flag;
    postKey(row.keyCode, true, flags, peer);
  }
  // The extra flags belong to the main key alone.
  postKey(code, true, flags | extraFlags, peer);
  postKey(code, false, flags | extraFlags, peer);
  for (auto row = std::rbegin(modifierTable); row != std::rend(modifierTable); ++row) {
    if (!held.contains(row->bit)) continue;
    flags &= ~row->flag;
    postKey(row->keyCode, false, flags, peer);
  }
}

void InputInjector::pressSpecialKey(SpecialKey key, KeyModifiers modifiers, const Uuid& peer) {
  const std::uint16_t code = virtualKeyCode(key);
  pressKey(code, modifiers, extraFlags(code), peer);
}

void InputInjector::pressKeyCode(std::int64_t code, KeyModifiers modifiers, const Uuid& peer) {
  if (code < 0 || code > 127) return;
  const auto key = static_cast<std::uint16_t>(code);
  pressKey(key, modifiers, extraFlags(key), peer);
}

void InputInjector::pressShortcut(const std::string& character, KeyModifiers modifiers,
                                  const Uuid& peer) {
  if (auto code = layout_.keyCode(character)) {
    // A shortcut's key is a character key: no extended-keyboard flags, whatever the code.
    pressKey(*code, modifiers, 0, peer);
  } else if (modifiers.effective() == KeyModifiers::none) {
    typeText(character, peer);
  }
}

// Chunks of at most 20 UTF-16 units; a chunk that would end between the two halves of a
// surrogate pair ends one unit earlier. Flags 0: no modifier leaks into typed text.
void InputInjector::typeRun(const std::u32string& run, const Uuid& peer) {
  const std::u16string units = unicode::toUtf16(run);
  std::size_t start = 0;
  while (start < units.size()) {
    std::size_t length = std::min(maxTextUnits, units.size() - start);
    if (start + length < units.size() && (units[start + length - 1] & 0xFC00) == 0xD800) {
      --length;
    }
    const std::u16string chunk = units.substr(start, length);
    postKey(textKeyCode, true, 0, peer, chunk);
    postKey(textKeyCode, false, 0, peer, chunk);
    start += length;
  }
}

// Walks the text by user-perceived characters: a line break presses Return and a tab
// presses Tab, the text between them is typed in runs. CR LF is one line break, so that
// text from a system that writes both breaks the line once. What does not fit in the
// phone's room is cut before the first character that would overflow it: a character
// counts its code points, a Return or Tab press its two events.
void InputInjector::typeText(const std::string& text, const Uuid& peer) {
  std::size_t left = room(peer);
  const std::u32string all = unicode::decodeUtf8(text);
  std::u32string pending;
  std::u32string_view rest(all);
  while (!rest.empty()) {
    const std::size_t length = unicode::clusterLength(rest);
    const std::u32string_view character = rest.substr(0, length);
    const bool lineBreak = character == U"\n" || character == U"\r" || character == U"\r\n";
    const bool pressed = lineBreak || character == U"\t";
    const std::size_t cost = pressed ? 2 : length;
    if (cost > left) {
      noteDropped(peer);
      break;
    }
    left -= cost;
    rest.remove_prefix(length);
    if (pressed) {
      typeRun(pending, peer);
      pending.clear();
      // Counted against the room already: pressed whatever the queue holds now.
      const std::uint16_t code = lineBreak ? returnKeyCode : tabKeyCode;
      postKey(code, true, 0, peer);
      postKey(code, false, 0, peer);
    } else {
      pending += character;
    }
  }
  typeRun(pending, peer);
}

// ---- media keys and gestures

void InputInjector::postMediaKey(MediaKey key, const Uuid& peer) {
  if (room(peer) == 0) return;
  const std::int64_t type = mediaKeyType(key);
  for (std::int64_t state : {keyDownState, keyUpState}) {
    InputEvent event;
    event.type = InputEventType::systemDefined;
    event.flags = static_cast<std::uint64_t>(state << 8);
    event.subtype = auxiliaryControlButtons;
    event.data1 = (type << 16) | (state << 8);
    event.data2 = -1;
    poster_.post(event, peer);
  }
}

void InputInjector::performGesture(SystemGesture gesture, const Uuid& peer) {
  if (room(peer) == 0) return;
  const GestureRow row = gestureRow(gesture);
  if (poster_.performGesture(row.desktop, peer)) return;
  if (row.keyCode) {
    pressKey(*row.keyCode, row.modifiers, extraFlags(*row.keyCode), peer);
  } else if (!overviewDeclinedLogged_) {
    overviewDeclinedLogged_ = true;
    logger("input")->debug("this desktop has no overview to open: the gesture is ignored");
  }
}

}  // namespace tapdeck
