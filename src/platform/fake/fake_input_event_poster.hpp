#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fake/event_log.hpp"
#include "platform/input_events.hpp"

namespace tapdeck {

// The event type's name as the event log writes it ("leftMouseDown", "keyUp", ...).
std::string_view inputEventTypeName(InputEventType type);

// A poster that posts nothing: it keeps the events in memory for tests and, when given an
// event log, writes each one there as one JSON line with its type and the fields that
// matter for it, e.g. {"event":"mouseMoved","x":10.0,"y":20.0,"button":0,"deltaX":5,
// "deltaY":-3}. Pointer moves and drags carry the cursor along, as a desktop would; a test
// sets the cursor elsewhere to play a local mouse, or one that lags. Gestures are declined,
// so the injector's key sequences show. Events are carried out at once, unless a test holds
// them to play a slow desktop. Safe from any thread.
//
// The memory keeps the latest maxRecordedEvents events (and gestures): a host that runs on
// this poster for long, as one without a desktop does, forgets the older ones, with one log
// line. The event log itself gets every event.
class FakeInputEventPoster final : public InputEventPoster {
 public:
  static constexpr std::size_t maxRecordedEvents = 10'000;

  explicit FakeInputEventPoster(std::shared_ptr<EventLog> log = nullptr) : log_(std::move(log)) {}

  bool post(const InputEvent& event, const Uuid& source) override;
  std::optional<DisplayPoint> cursorLocation() const override;
  bool performGesture(DesktopGesture gesture, const Uuid& source) override;
  std::size_t queuedInput(const Uuid& source) const override;
  void dropQueuedInput(const Uuid& source) override;

  // The events carried out and kept, in order.
  std::vector<InputEvent> events() const;
  void clear();
  // The real cursor; nothing plays a desktop whose pointer cannot be read.
  void setCursorLocation(std::optional<DisplayPoint> location);
  // While set, every event fails to be made: post() records nothing and returns false.
  void setRefusing(bool refusing);
  // Whether performGesture() says it carried the gesture out (false at start).
  void setPerformsGestures(bool performs);
  // Every gesture asked for, performed or declined.
  std::vector<DesktopGesture> gestures() const;
  // While set, posted events wait in order, as on a desktop that is busy typing; when
  // cleared, those still waiting are carried out.
  void setHolding(bool holding);

 private:
  struct Waiting {
    InputEvent event;
    Uuid source;
  };
  void carryOut(const InputEvent& event);  // with the mutex held

  const std::shared_ptr<EventLog> log_;
  mutable std::mutex mutex_;
  std::deque<InputEvent> events_;
  std::deque<DesktopGesture> gestures_;
  std::deque<Waiting> waiting_;
  bool forgetting_ = false;  // whether the oldest events were dropped since the last clear()
  std::optional<DisplayPoint> cursor_ = DisplayPoint{};
  bool refusing_ = false;
  bool performsGestures_ = false;
  bool holding_ = false;
};

}  // namespace tapdeck
