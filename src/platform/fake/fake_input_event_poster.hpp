#pragma once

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

// A poster that posts nothing: it keeps every event in memory for tests and, when given an
// event log, writes each one there as one JSON line with its type and the fields that
// matter for it, e.g. {"event":"mouseMoved","x":10.0,"y":20.0,"button":0,"deltaX":5,
// "deltaY":-3}. Pointer moves and drags carry the cursor along, as a desktop would; a test
// sets the cursor elsewhere to play a local mouse, or one that lags. Gestures are declined,
// so the injector's key sequences show. Safe from any thread.
class FakeInputEventPoster final : public InputEventPoster {
 public:
  explicit FakeInputEventPoster(std::shared_ptr<EventLog> log = nullptr) : log_(std::move(log)) {}

  bool post(const InputEvent& event) override;
  std::optional<DisplayPoint> cursorLocation() const override;
  bool performGesture(DesktopGesture gesture) override;

  // Every event posted so far, in order.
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

 private:
  const std::shared_ptr<EventLog> log_;
  mutable std::mutex mutex_;
  std::vector<InputEvent> events_;
  std::vector<DesktopGesture> gestures_;
  std::optional<DisplayPoint> cursor_ = DisplayPoint{};
  bool refusing_ = false;
  bool performsGestures_ = false;
};

}  // namespace tapdeck
