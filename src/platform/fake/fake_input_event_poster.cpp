/*
 * Plays a desktop in memory. post() carries an event out at once or, while holding, queues it with
 * its source until setHolding(false) carries out the queue in order. Carrying out records the
 * event, moves the cursor for moves and drags, and writes a JSON line whose fields follow from the
 * type table. Waiting events can be counted or dropped per source. One mutex guards all the
 * changing state.
 */
#include "platform/fake/fake_input_event_poster.hpp"

#include <string>
#include <utility>

#include "core/log.hpp"
#include "platform/dropped_presses.hpp"

#include "core/utf.hpp"

namespace tapdeck {
namespace {

using Json = nlohmann::ordered_json;

enum class Shape { button, move, scroll, key, system };

struct TypeRow {
  InputEventType type;
  std::string_view name;
  Shape shape;
};

// One row sets both a type's logged name and which fields its line carries. A type without a row
// is logged under its number, with the system fields.
constexpr TypeRow typeTable[] = {
    {InputEventType::leftMouseDown, "leftMouseDown", Shape::button},
    {InputEventType::leftMouseUp, "leftMouseUp", Shape::button},
    {InputEventType::rightMouseDown, "rightMouseDown", Shape::button},
    {InputEventType::rightMouseUp, "rightMouseUp", Shape::button},
    {InputEventType::mouseMoved, "mouseMoved", Shape::move},
    {InputEventType::leftMouseDragged, "leftMouseDragged", Shape::move},
    {InputEventType::rightMouseDragged, "rightMouseDragged", Shape::move},
    {InputEventType::keyDown, "keyDown", Shape::key},
    {InputEventType::keyUp, "keyUp", Shape::key},
    {InputEventType::systemDefined, "systemDefined", Shape::system},
    {InputEventType::scrollWheel, "scrollWheel", Shape::scroll},
    {InputEventType::otherMouseDown, "otherMouseDown", Shape::button},
    {InputEventType::otherMouseUp, "otherMouseUp", Shape::button},
    {InputEventType::otherMouseDragged, "otherMouseDragged", Shape::move},
};

// Null for a type without a row, so callers must check; otherwise the pointer is into the static
// table and stays valid.
const TypeRow* rowOf(InputEventType type) {
  for (const auto& row : typeTable) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// Typed text is whole code points (the injector never splits a pair); a stray surrogate
// still becomes U+FFFD rather than a broken line.
std::string utf8(const std::u16string& text) { return utf::encodeUtf8(utf::decodeUtf16(text)); }

Json line(const InputEvent& e) {
  const TypeRow* row = rowOf(e.type);
  // ordered_json keeps insertion order, so "event" comes first in each line.
  Json json{{"event", row ? std::string(row->name) : std::to_string(static_cast<int>(e.type))}};
  switch (row ? row->shape : Shape::system) {
    case Shape::button:
      json.update(Json{{"x", e.location.x},
                       {"y", e.location.y},
                       {"button", e.mouseButton},
                       {"clickState", e.clickState}});
      break;
    case Shape::move:
      json.update(Json{{"x", e.location.x},
                       {"y", e.location.y},
                       {"button", e.mouseButton},
                       {"deltaX", e.deltaX},
                       {"deltaY", e.deltaY}});
      break;
    case Shape::scroll:
      json.update(Json{{"wheel1", e.wheel1},
                       {"wheel2", e.wheel2},
                       {"continuous", e.continuous},
                       {"scrollPhase", e.scrollPhase},
                       {"momentumPhase", e.momentumPhase}});
      break;
    case Shape::key:
      json.update(Json{{"keyCode", e.keyCode}, {"flags", e.flags}});
      if (!e.text.empty()) json["text"] = utf8(e.text);
      break;
    case Shape::system:
      json.update(
          Json{{"flags", e.flags}, {"subtype", e.subtype}, {"data1", e.data1}, {"data2", e.data2}});
      break;
  }
  return json;
}

// Button events carry a location too, but do not count as moving the cursor.
bool movesCursor(InputEventType type) {
  const TypeRow* row = rowOf(type);
  return row && row->shape == Shape::move;
}

}  // namespace

std::string_view inputEventTypeName(InputEventType type) {
  const TypeRow* row = rowOf(type);
  return row ? row->name : std::string_view("unknown");
}

bool FakeInputEventPoster::post(const InputEvent& event, const Uuid& source) {
  std::lock_guard guard(mutex_);
  // Checked before holding, so a refused event is not queued either; events already waiting stay.
  if (refusing_) return false;
  if (holding_) {
    waiting_.push_back({event, source});
  } else {
    carryOut(event);
  }
  return true;
}

void FakeInputEventPoster::carryOut(const InputEvent& event) {
  events_.push_back(event);
  // The 10,001st event pushes out the oldest, which leaves 10,000.
  if (events_.size() > maxRecordedEvents) {
    events_.pop_front();
    // exchange() returns the old value, so the message appears once and not again until clear()
    // resets the flag.
    if (!std::exchange(forgetting_, true)) {
      logger("input")->info("the fake input backend keeps only its latest {} events in memory",
                            maxRecordedEvents);
    }
  }
  if (movesCursor(event.type)) cursor_ = event.location;
  // Under the mutex: lines are written in the order the events were carried out.
  if (log_) log_->write(line(event));
}

std::optional<DisplayPoint> FakeInputEventPoster::cursorLocation() const {
  std::lock_guard guard(mutex_);
  return cursor_;
}

bool FakeInputEventPoster::performGesture(DesktopGesture gesture, const Uuid&) {
  std::lock_guard guard(mutex_);
  gestures_.push_back(gesture);
  if (gestures_.size() > maxRecordedEvents) gestures_.pop_front();
  return performsGestures_;
}

// An event without text counts as one. Text counts by code point on its key down and not at all on
// its key up, so a pair is not counted twice: a plain press and release plus a pair carrying "abc"
// give 1 + 1 + 3 = 5.
std::size_t FakeInputEventPoster::queuedInput(const Uuid& source) const {
  std::lock_guard guard(mutex_);
  std::size_t count = 0;
  for (const Waiting& each : waiting_) {
    if (each.source != source) continue;
    const InputEvent& e = each.event;
    if (e.text.empty()) {
      ++count;
    } else if (e.type == InputEventType::keyDown) {
      count += utf::decodeUtf16(e.text).size();
    }
  }
  return count;
}

void FakeInputEventPoster::dropQueuedInput(const Uuid& source) {
  std::lock_guard guard(mutex_);
  DroppedPresses presses;
  // The walk's state lives outside the lambda and is captured by reference, so copies of the
  // predicate share it. Other sources' events are passed over before keeps() sees them, so their
  // presses cannot affect this source's releases. Of a waiting key 1 down, key 1 up and key 2 up,
  // only key 2 up stays.
  std::erase_if(waiting_, [&](const Waiting& each) {
    return each.source == source && !presses.keeps(each.event);
  });
}

std::vector<InputEvent> FakeInputEventPoster::events() const {
  std::lock_guard guard(mutex_);
  return {events_.begin(), events_.end()};
}

// Clears only what was recorded: waiting events, the cursor and the switches keep their state.
void FakeInputEventPoster::clear() {
  std::lock_guard guard(mutex_);
  events_.clear();
  gestures_.clear();
  forgetting_ = false;
}

void FakeInputEventPoster::setCursorLocation(std::optional<DisplayPoint> location) {
  std::lock_guard guard(mutex_);
  cursor_ = location;
}

void FakeInputEventPoster::setRefusing(bool refusing) {
  std::lock_guard guard(mutex_);
  refusing_ = refusing;
}

void FakeInputEventPoster::setPerformsGestures(bool performs) {
  std::lock_guard guard(mutex_);
  performsGestures_ = performs;
}

std::vector<DesktopGesture> FakeInputEventPoster::gestures() const {
  std::lock_guard guard(mutex_);
  return {gestures_.begin(), gestures_.end()};
}

void FakeInputEventPoster::setHolding(bool holding) {
  std::lock_guard guard(mutex_);
  holding_ = holding;
  if (holding) return;
  // The mutex is held until the queue is empty, so an event posted meanwhile from another thread
  // lands after these. They were accepted when posted, so setRefusing() does not stop them now.
  for (const Waiting& each : waiting_) carryOut(each.event);
  waiting_.clear();
}

}  // namespace tapdeck
