/*
 * Turns input events, text and shortcuts into XTEST requests on one X connection. Accepted work
 * joins a queue, and pump() takes it from the front until the queue is empty, the turn's budget is
 * spent or a spare key must be awaited; it then flushes and schedules its own return. Characters
 * the keymap lacks are typed through spare keys bound for a while, which a timer restores. A
 * session holds what is tied to one connection, and losing it drops the queue as well.
 */
#include "platform/x11/input/event_poster.hpp"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/log.hpp"
#include "core/timing_probe.hpp"
#include "platform/dropped_presses.hpp"
#include "platform/xkb/event_values.hpp"
#include "platform/xkb/text_keysyms.hpp"

namespace tapdeck {
namespace {

bool isMove(InputEventType type) {
  return type == InputEventType::mouseMoved || type == InputEventType::leftMouseDragged ||
         type == InputEventType::rightMouseDragged || type == InputEventType::otherMouseDragged;
}

bool isButtonDown(InputEventType type) {
  return type == InputEventType::leftMouseDown || type == InputEventType::rightMouseDown ||
         type == InputEventType::otherMouseDown;
}

bool isButtonUp(InputEventType type) {
  return type == InputEventType::leftMouseUp || type == InputEventType::rightMouseUp ||
         type == InputEventType::otherMouseUp;
}

// The X button of a button event; nothing for buttons X has no number for here.
std::optional<std::uint8_t> xButton(const InputEvent& event) {
  switch (event.type) {
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
      return 1;
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
      return 3;
    default:
      break;
  }
  // X counts the middle button as 2 and the right one as 3, so here 1 becomes 3 and 2 stays 2. X's
  // 4 to 7 are wheel clicks, which is why the side buttons start at 8.
  switch (event.mouseButton) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 2;
    case 3:  // back and forward, as X numbers them
      return 8;
    case 4:
      return 9;
    default:
      return std::nullopt;
  }
}

// Root coordinates are 16-bit: a location outside that range is saturated to it.
std::optional<std::pair<std::int16_t, std::int16_t>> rootPosition(const DisplayPoint& point) {
  // NaN would pass through the clamp below, and converting it to an integer is undefined.
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  auto coordinate = [](double value) {
    constexpr double low = std::numeric_limits<std::int16_t>::min();
    constexpr double high = std::numeric_limits<std::int16_t>::max();
    // Clamped while still a double, since converting an out-of-range value is undefined: 40000.0
    // becomes 32767 and 12.5 becomes 13.
    return static_cast<std::int16_t>(std::clamp(std::round(value), low, high));
  };
  return std::pair{coordinate(point.x), coordinate(point.y)};
}

// This only adds to xcb's output buffer. The request reaches the server at the latest with
// pump()'s flush or the destructor's round trip.
void fakeKey(xcb_connection_t* c, bool down, xcb_keycode_t key) {
  xcb_test_fake_input(c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0,
                      0, 0);
}

void fakeButton(xcb_connection_t* c, bool down, std::uint8_t button) {
  xcb_test_fake_input(c, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, 0);
}

// Modifiers go up in the reverse of the order they went down: for two modifiers M1 and M2 the
// sequence is M1, M2, key down, key up, M2, M1.
void pressStroke(xcb_connection_t* c, const KeyStroke& stroke) {
  for (xcb_keycode_t modifier : stroke.modifiers) fakeKey(c, true, modifier);
  fakeKey(c, true, stroke.key);
  fakeKey(c, false, stroke.key);
  for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier) {
    fakeKey(c, false, *modifier);
  }
}

// Waits until the server has handled everything sent before, and so has told every client
// of changed bindings before the presses that follow.
void roundTrip(xcb_connection_t* c) {
  // The focus itself is of no interest: the server handles one connection's requests in order, so
  // any reply proves that the earlier ones are done.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

// The keyboard's callback captures this, so a Session must stay at one address for its whole life;
// the poster holds it through a unique_ptr.
X11InputEventPoster::Session::Session(const X11Connection& connection, X11KeymapWatcher& keymaps)
    : c(connection.get()), root(connection.screen()->root), spare(c), gestures(c, root) {
  // The spare keys must be known before the keyboard is created, because its callback asks which
  // keys are spare.
  spare.refresh();
  keyboard =
      X11Keyboard::create(c, keymaps, [this](xcb_keycode_t key) { return spare.isSpare(key); });
}

X11InputEventPoster::X11InputEventPoster(const X11Display& display,
                                         std::shared_ptr<X11KeymapWatcher> keymaps,
                                         SerialQueue& mainQueue, const UserDefaults& defaults)
    : mainQueue_(mainQueue),
      defaults_(defaults),
      keymaps_(std::move(keymaps)),
      link_(display.link()),
      pointerLink_(display.link()) {}

X11InputEventPoster::~X11InputEventPoster() {
  pumpTimer_.cancel();
  restoreTimer_.cancel();
  pending_.clear();
  queued_.clear();
  if (!session_) return;
  // The session is used directly, as session() could open a new connection in the middle of
  // destruction.
  Session& s = *session_;
  if (xcb_connection_has_error(s.c) != 0) return;
  // Nothing stays held or bound after the process ends.
  for (const auto& [code, key] : s.heldKeys) fakeKey(s.c, false, key);
  for (const auto& [type, key] : s.heldMedia) fakeKey(s.c, false, key);
  for (std::uint8_t button : s.heldButtons) fakeButton(s.c, false, button);
  // Held keys are released first, so that none is still down when its binding is taken away.
  s.spare.restoreAll();
  roundTrip(s.c);
}

// Gives the session for the current connection, or null while no server answers. Calling it may
// end the old session and empty the queue, so a Session pointer from an earlier call must not be
// used after it.
X11InputEventPoster::Session* X11InputEventPoster::session() {
  const X11Connection* connection = link_.get();
  // Asked after get(), which is what sets the flag. Taking it clears it, so the session has to be
  // rebuilt in this same call.
  const bool fresh = link_.takeReconnected();
  if (connection == nullptr) {
    endSession();
    return nullptr;
  }
  if (fresh || !session_) {
    endSession();
    session_ = std::make_unique<Session>(*connection, *keymaps_);
    // A session without a keyboard is kept, since pointer and scroll events still work on it. That
    // also limits the warning to one per session.
    if (!session_->keyboard) {
      logger("input")->warn("the X server offers no usable keyboard map: keys cannot be posted");
    }
  } else if (session_->keyboard && session_->keyboard->takeForeignChange()) {
    // A new layout or keyboard: which keys are spare may have changed with it.
    session_->spare.refresh();
  }
  return session_.get();
}

// The server went away, with whatever was bound or held on it.
void X11InputEventPoster::endSession() {
  // Work is queued only after session() has returned a session, so without one there is nothing to
  // clear. A pump already scheduled is left to run; it clears pumpScheduled_ itself.
  if (!session_) return;
  session_.reset();
  pending_.clear();
  queued_.clear();
  restoreTimer_.cancel();
  // scheduleRestore() does nothing while this timer is valid, so it is emptied for the next
  // session's bindings.
  restoreTimer_ = {};
}

// What an item counts for in queued_: the characters still to type for a text, otherwise 1. A text
// of 10 characters with next at 4 weighs 6. The min keeps the unsigned subtraction from wrapping.
std::size_t X11InputEventPoster::weight(const Pending& pending) {
  if (const auto* text = std::get_if<TypeText>(&pending.work)) {
    return text->characters.size() - std::min(text->next, text->characters.size());
  }
  return 1;
}

// Keeps queued_ equal to the summed weight of each source's pending items; pump() and
// dropQueuedInput() maintain the same sum.
void X11InputEventPoster::enqueue(Work work, const Uuid& source) {
  pending_.push_back({std::move(work), source});
  // Weighed in the queue, because the argument has been moved from.
  queued_[source] += weight(pending_.back());
}

std::size_t X11InputEventPoster::queuedInput(const Uuid& source) const {
  const auto found = queued_.find(source);
  return found == queued_.end() ? 0 : found->second;
}

// Removes a source's waiting work, including the untyped rest of a text already begun. Events that
// DroppedPresses wants kept stay in their places, and the count is built again from them at 1
// each, as weight() has it.
void X11InputEventPoster::dropQueuedInput(const Uuid& source) {
  if (queued_.erase(source) == 0) return;
  DroppedPresses presses;
  std::size_t kept = 0;
  std::erase_if(pending_, [&](const Pending& pending) {
    if (pending.source != source) return false;
    const auto* event = std::get_if<InputEvent>(&pending.work);
    if (event != nullptr && presses.keeps(*event)) {
      ++kept;
      return false;
    }
    return true;
  });
  if (kept != 0) queued_[source] = kept;
}

// Refuses what could not be carried out before it is queued. True means accepted, not yet
// performed: the event may still wait behind text or be lost with the session.
bool X11InputEventPoster::post(const InputEvent& event, const Uuid& source) {
  if (session() == nullptr) return false;
  const bool keyboard =
      event.type == InputEventType::keyDown || event.type == InputEventType::keyUp;
  // Text is looked for first, so that a key event carrying text is typed by its characters and not
  // by its key code.
  if (auto text = typedTextOf(event)) {
    // The key up of a text chunk repeats its text: the characters are typed once.
    if (text->repeat) return true;
    enqueue(TypeText{std::move(text->characters)}, source);
  } else if (keyboard) {
    // Checked now so that the caller learns of an unknown key. postKey() looks the name up again,
    // as the setting behind it may change while the event waits.
    if (event.keyCode > 127 || !keyNameFor(event.keyCode)) return false;
    enqueue(event, source);
  } else if (isMove(event.type) || isButtonDown(event.type) || isButtonUp(event.type)) {
    if (!rootPosition(event.location)) return false;
    // postPointer() dereferences xButton() without a check of its own and relies on this one.
    if (!isMove(event.type) && !xButton(event)) return false;
    enqueue(event, source);
  } else if (event.type == InputEventType::scrollWheel) {
    enqueue(event, source);
  } else if (event.type == InputEventType::systemDefined) {
    if (!mediaKeyOf(event)) return false;
    enqueue(event, source);
  } else {
    return false;
  }
  // Text is typed in later turns of the main queue, however many chunks this turn posts;
  // other events are carried out at once unless they have to wait behind text.
  if (!pumpScheduled_) {
    // Work is left in the queue only with a pump scheduled, so here the new item is the only one,
    // and running it at once cannot overtake anything.
    if (std::holds_alternative<TypeText>(pending_.back().work)) {
      schedulePump(std::nullopt);
    } else {
      pump();
    }
  }
  return true;
}

// Carries out queued work in order for one turn of the main queue. Only typing looks at the
// budget; single events and chords run whole.
void X11InputEventPoster::pump() {
  // Cleared before anything can return, so that after a lost session the next post starts a pump
  // again.
  pumpScheduled_ = false;
  Session* s = session();
  if (s == nullptr) return;
  // The budget is real elapsed time, whereas bindings and timers follow the main queue's clock.
  const TimePoint deadline = std::chrono::steady_clock::now() + turnBudget;
  std::optional<TimePoint> wait;
  // Shared by every text in this turn, so the character limit holds for the turn and not for each
  // text.
  std::size_t typed = 0;
  bool more = false;
  while (!pending_.empty()) {
    Pending& pending = pending_.front();
    Work& work = pending.work;
    const std::size_t before = weight(pending);
    bool finished = true;
    if (auto* event = std::get_if<InputEvent>(&work)) {
      carryOut(*s, *event);
    } else if (auto* text = std::get_if<TypeText>(&work)) {
      finished = typeSome(*s, *text, deadline, typed, wait);
    } else {
      finished = pressChord(*s, std::get<PressChord>(work), wait);
    }
    // An unfinished text counts for what it advanced: 10 characters before and 6 left give 4 done,
    // and the source's count falls by 4.
    const std::size_t done = finished ? before : before - weight(pending);
    if (auto count = queued_.find(pending.source); count != queued_.end()) {
      count->second -= std::min(count->second, done);
      if (count->second == 0) queued_.erase(count);
    }
    // The unfinished item stays at the front and holds back all that follows, which keeps key
    // presses and text in order.
    if (!finished) {
      more = true;
      break;
    }
    pending_.pop_front();
  }
  xcb_flush(s->c);
  timing::inputFlushed();
  scheduleRestore();
  // Without a wait the pump returns in a later turn, letting other main queue work in between;
  // with one it returns when a spare key should be free.
  if (more) schedulePump(wait);
}

void X11InputEventPoster::schedulePump(std::optional<TimePoint> at) {
  pumpScheduled_ = true;
  // A task handed to post() leaves no handle to cancel, so it checks the token and does nothing
  // once the poster is gone.
  auto task = [this, alive = std::weak_ptr<char>(alive_)] {
    if (alive.lock()) pump();
  };
  const TimePoint now = mainQueue_.clock().now();
  if (at && *at > now) {
    pumpTimer_ = mainQueue_.after(*at - now, std::move(task));
  } else {
    mainQueue_.post(std::move(task));
  }
}

// At most one restore timer runs at a time. If bindings are still waiting when it fires,
// restoreExpired() arms the next.
void X11InputEventPoster::scheduleRestore() {
  if (!session_ || restoreTimer_.isValid()) return;
  const auto expiry = session_->spare.nextExpiry();
  if (!expiry) return;
  const TimePoint now = mainQueue_.clock().now();
  restoreTimer_ = mainQueue_.after(*expiry > now ? *expiry - now : Duration::zero(),
                                   [this, alive = std::weak_ptr<char>(alive_)] {
                                     if (alive.lock()) restoreExpired();
                                   });
}

void X11InputEventPoster::restoreExpired() {
  // Emptied first, or the scheduleRestore() call at the end would take the fired timer for one
  // still running.
  restoreTimer_ = {};
  Session* s = session();
  if (s == nullptr) return;
  s->spare.restoreExpired(mainQueue_.clock().now());
  // Once this returns, the keymap is the one without the bindings, for whoever reads it.
  roundTrip(s->c);
  scheduleRestore();
}

bool X11InputEventPoster::carryOut(Session& s, const InputEvent& event) {
  switch (event.type) {
    case InputEventType::keyDown:
    case InputEventType::keyUp:
      postKey(s, event);
      break;
    case InputEventType::scrollWheel:
      postScroll(s, event);
      break;
    case InputEventType::systemDefined:
      postMedia(s, event);
      break;
    // Only moves and button events reach this, since post() queues no other types.
    default:
      postPointer(s, event);
      break;
  }
  return true;
}

void X11InputEventPoster::postPointer(Session& s, const InputEvent& event) {
  const auto position = rootPosition(event.location);
  if (!position) return;
  // Button events happen where the pointer is; a motion is only needed when it is elsewhere.
  if (isMove(event.type) || s.pointer != position) {
    // A detail of 0 makes the motion absolute, in coordinates of the given root window.
    xcb_test_fake_input(s.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, s.root, position->first,
                        position->second, 0);
    s.pointer = position;
  }
  if (isMove(event.type)) return;
  const std::uint8_t button = *xButton(event);
  if (isButtonDown(event.type)) {
    // X events carry no click count, so the earlier clicks are sent as whole pairs: a clickState
    // of 3 gives press, release, press, release and then the press that stays down. Values below 1
    // count as 1 and those above 3 as 3.
    const std::int64_t clicks = std::clamp<std::int64_t>(event.clickState, 1, 3);
    for (std::int64_t earlier = 1; earlier < clicks; ++earlier) {
      fakeButton(s.c, true, button);
      fakeButton(s.c, false, button);
    }
    fakeButton(s.c, true, button);
    s.heldButtons.insert(button);
  } else {
    fakeButton(s.c, false, button);
    s.heldButtons.erase(button);
  }
}

void X11InputEventPoster::postScroll(Session& s, const InputEvent& event) {
  const auto clicks =
      scroll_.add(event.wheel1, event.wheel2, event.scrollPhase, event.momentumPhase);
  // The sign picks the button and the size the number of press and release pairs: an up count of
  // -2 clicks button 5 twice, and 0 sends nothing.
  auto click = [&](std::int64_t count, std::uint8_t positive, std::uint8_t negative) {
    const std::uint8_t button = count > 0 ? positive : negative;
    for (std::int64_t index = 0; index < std::abs(count); ++index) {
      fakeButton(s.c, true, button);
      fakeButton(s.c, false, button);
    }
  };
  click(clicks.up, 4, 5);
  click(clicks.left, 6, 7);
}

std::optional<std::string_view> X11InputEventPoster::keyNameFor(std::uint16_t code) const {
  // Read at each use: a changed setting counts from the next press.
  const bool super = defaults_.stringForKey("commandKey") == "super";
  return xkbKeyNameForKeyCode(code, super ? CommandKeyRole::super : CommandKeyRole::control);
}

void X11InputEventPoster::postKey(Session& s, const InputEvent& event) {
  if (event.type == InputEventType::keyUp) {
    // The key that went down, whatever the keymap or the settings say now.
    auto held = s.heldKeys.find(event.keyCode);
    // A release with no recorded press is ignored, as happens when the press belonged to an
    // earlier session or found no key.
    if (held == s.heldKeys.end()) return;
    fakeKey(s.c, false, held->second);
    s.heldKeys.erase(held);
    return;
  }
  if (!s.keyboard) return;
  const auto name = keyNameFor(event.keyCode);
  if (!name) return;
  const auto key = s.keyboard->keyByName(*name);
  if (!key) return;
  fakeKey(s.c, true, *key);
  // The X key is remembered under the event's key code, for the matching release and for the
  // destructor.
  s.heldKeys[event.keyCode] = *key;
}

void X11InputEventPoster::postMedia(Session& s, const InputEvent& event) {
  const auto media = mediaKeyOf(event);
  if (!media) return;
  if (media->state == MediaKey::State::up) {
    auto held = s.heldMedia.find(media->type);
    if (held == s.heldMedia.end()) return;
    fakeKey(s.c, false, held->second);
    s.heldMedia.erase(held);
    return;
  }
  if (media->state != MediaKey::State::down || !s.keyboard) return;
  const std::uint32_t keysym = media->keysym;
  s.keyboard->syncState();
  std::optional<xcb_keycode_t> key;
  // A media key stays down until its release arrives, and only one key code is remembered for it.
  // A stroke that needs modifiers would have to hold those too, so a spare key is bound instead.
  if (auto stroke = s.keyboard->strokeFor(keysym); stroke && stroke->modifiers.empty()) {
    key = stroke->key;
  } else {
    bool changed = false;
    key = s.spare.bind(keysym, mainQueue_.clock().now(), changed);
    if (changed) roundTrip(s.c);
  }
  if (!key) return;
  fakeKey(s.c, true, *key);
  s.heldMedia[media->type] = *key;
}

std::optional<KeyStroke> X11InputEventPoster::strokeForCharacter(Session& s, char32_t character) {
  const std::uint32_t keysym = keysymForCharacter(character);
  if (keysym == 0) return std::nullopt;
  if (auto stroke = s.keyboard->strokeFor(keysym)) return stroke;
  // A keymap may name a character by its Unicode keysym rather than the legacy one.
  if (keysym < 0x1000000 && character >= 0xA0) {
    // Unicode keysyms are 0x1000000 plus the code point: a character U+00E9 whose keysym 0xE9 is
    // not in the keymap is tried again as 0x10000E9.
    if (auto stroke = s.keyboard->strokeFor(0x1000000 + character)) return stroke;
  }
  return std::nullopt;
}

// Types as much of the text as the turn allows, moving text.next along so that a later call
// resumes there. False means characters remain; wait is set only when the reason is a lack of
// spare keys.
bool X11InputEventPoster::typeSome(Session& s, TypeText& text, TimePoint deadline,
                                   std::size_t& typed, std::optional<TimePoint>& wait) {
  // With no keyboard map the text counts as finished, so it leaves the queue instead of blocking
  // it.
  if (!s.keyboard || text.next >= text.characters.size()) return true;
  if (typed >= maxCharactersPerTurn || std::chrono::steady_clock::now() >= deadline) return false;
  s.keyboard->syncState();
  while (text.next < text.characters.size()) {
    if (typed >= maxCharactersPerTurn || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // A batch of characters: the spare keys they need are bound first, then one round trip,
    // then the presses.
    std::vector<KeyStroke> batch;
    bool bound = false;
    bool blocked = false;
    std::size_t next = text.next;
    const TimePoint now = mainQueue_.clock().now();
    // The batch counts towards the turn's limit before it is typed, so the limit cannot be
    // overshot. At most 16 strokes share one round trip.
    while (next < text.characters.size() && typed + batch.size() < maxCharactersPerTurn &&
           batch.size() < 16) {
      const char32_t character = text.characters[next];
      if (auto stroke = strokeForCharacter(s, character)) {
        // Tab and Return are not put on spare keys. When the keymap lacks them they are passed
        // over, as is a character without a keysym: next advances but nothing is typed.
        batch.push_back(std::move(*stroke));
      } else if (const std::uint32_t keysym = keysymForCharacter(character);
                 keysym != 0 && keysym != XKB_KEY_Tab && keysym != XKB_KEY_Return) {
        const auto key = s.spare.bind(keysym, now, bound);
        if (!key) {
          // Leaves next on this character while the strokes gathered before it are still pressed.
          // If the third of three characters is blocked, two are typed and text.next becomes 2.
          blocked = true;
          break;
        }
        batch.push_back(KeyStroke{*key, {}});
      }
      ++next;
    }
    if (bound) roundTrip(s.c);
    for (const KeyStroke& stroke : batch) pressStroke(s.c, stroke);
    typed += batch.size();
    text.next = next;
    if (blocked) {
      // Every spare key is still held by a recent binding; a text that needs more distinct
      // unbound characters at once than there are spare keys goes on when one is free.
      if (s.spare.nextFree()) {
        wait = s.spare.nextFree();
        return false;
      }
      ++text.next;  // no spare key at all: the character cannot be typed
    }
  }
  return true;
}

// Finds a key for every keysym before pressing any, so a chord that has to wait leaves nothing
// held down and can start from the beginning next time.
bool X11InputEventPoster::pressChord(Session& s, const PressChord& chord,
                                     std::optional<TimePoint>& wait) {
  // True also stands for a chord that cannot be pressed, so that it leaves the queue.
  if (!s.keyboard) return true;
  s.keyboard->syncState();
  std::vector<KeyStroke> strokes;
  bool bound = false;
  for (std::uint32_t keysym : chord.keysyms) {
    if (auto stroke = s.keyboard->strokeFor(keysym)) {
      strokes.push_back(std::move(*stroke));
    } else if (auto key = s.spare.bind(keysym, mainQueue_.clock().now(), bound)) {
      strokes.push_back(KeyStroke{*key, {}});
    } else {
      if (!s.spare.nextFree()) return true;  // cannot be pressed at all
      wait = s.spare.nextFree();
      return false;
    }
  }
  if (bound) roundTrip(s.c);
  for (const KeyStroke& stroke : strokes) {
    for (xcb_keycode_t modifier : stroke.modifiers) fakeKey(s.c, true, modifier);
    fakeKey(s.c, true, stroke.key);
  }
  // Released in reverse, so that the keys pressed first enclose the others: Super_L and a go
  // Super_L down, a down, a up, Super_L up.
  for (auto stroke = strokes.rbegin(); stroke != strokes.rend(); ++stroke) {
    fakeKey(s.c, false, stroke->key);
    for (auto modifier = stroke->modifiers.rbegin(); modifier != stroke->modifiers.rend();
         ++modifier) {
      fakeKey(s.c, false, *modifier);
    }
  }
  return true;
}

bool X11InputEventPoster::performGesture(DesktopGesture gesture, const Uuid& source) {
  Session* s = session();
  if (s == nullptr) return false;
  // Showing the desktop and switching workspaces act at once, ahead of any waiting text. The other
  // two gestures become key chords and take their place in the queue.
  switch (gesture) {
    case DesktopGesture::showDesktop:
      return s->gestures.toggleShowingDesktop();
    case DesktopGesture::spaceLeft:
      return s->gestures.switchWorkspace(-1);
    case DesktopGesture::spaceRight:
      return s->gestures.switchWorkspace(+1);
    case DesktopGesture::missionControl:
    case DesktopGesture::appExpose:
      break;
  }
  const bool overview = gesture == DesktopGesture::missionControl;
  const char* setting = overview ? "overviewShortcut" : "appExposeShortcut";
  // The default applies only when the setting is absent; one that is present but cannot be parsed
  // is logged and refused.
  const std::string text =
      defaults_.stringForKey(setting).value_or(overview ? "Super_L" : "Super_L+a");
  auto keysyms = parseKeysymChord(text);
  if (keysyms.empty()) {
    logger("input")->warn("the setting {} is not a shortcut of X keysym names: \"{}\"", setting,
                          text);
    return false;
  }
  enqueue(PressChord{std::move(keysyms)}, source);
  // As in post(): a scheduled pump will reach the chord in its turn, and otherwise nothing is
  // waiting ahead of it.
  if (!pumpScheduled_) pump();
  return true;
}

// Asks the server, so movement from other sources counts too. It has its own link and mutex
// because X11Link is not thread-safe, and so it neither touches the session nor disturbs the
// queue.
std::optional<DisplayPoint> X11InputEventPoster::cursorLocation() const {
  std::lock_guard lock(pointerMutex_);
  const X11Connection* connection = pointerLink_.get();
  if (connection == nullptr) return std::nullopt;
  xcb_connection_t* c = connection->get();
  auto* reply =
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection->screen()->root), nullptr);
  // Null covers both an error and a connection lost while waiting; the next call's get() deals
  // with the loss.
  if (reply == nullptr) return std::nullopt;
  const DisplayPoint point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
  std::free(reply);
  return point;
}

}  // namespace tapdeck
