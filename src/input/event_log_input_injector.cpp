/*
 * Turns each input operation into one JSON object and hands it to the shared event log. Arguments
 * are recorded as requested, without the clamping, rounding or splitting that posting to a desktop
 * involves. The ordered JSON type keeps the fields as listed, with the event name first.
 */
#include "input/event_log_input_injector.hpp"

#include <string>

namespace tapdeck {
namespace {

using Json = nlohmann::ordered_json;

template <class E>
std::string name(E value) {
  return std::string(rawValue(value));
}

}  // namespace

void EventLogInputInjector::moveBy(double dx, double dy, const Uuid& peer) {
  log_->write(Json{{"event", "moveBy"}, {"dx", dx}, {"dy", dy}, {"peer", peer.text()}});
  // Moves are also reported to the pointer state as applied, after the write; the other operations
  // leave it alone.
  pointer_->noteApplied(peer);
}

void EventLogInputInjector::moveTo(double x, double y, const Uuid& peer) {
  log_->write(Json{{"event", "moveTo"}, {"x", x}, {"y", y}, {"peer", peer.text()}});
  pointer_->noteApplied(peer);
}

void EventLogInputInjector::click(MouseButton button, std::int64_t count) {
  // The count is logged unclamped: 5 stays 5, though InputInjector would post 3.
  log_->write(Json{{"event", "click"}, {"button", name(button)}, {"count", count}});
}

void EventLogInputInjector::setButton(MouseButton button, bool down) {
  log_->write(Json{{"event", "setButton"}, {"button", name(button)}, {"down", down}});
}

void EventLogInputInjector::scroll(double dx, double dy, ScrollPhase phase) {
  log_->write(Json{{"event", "scroll"}, {"dx", dx}, {"dy", dy}, {"phase", name(phase)}});
}

void EventLogInputInjector::typeText(const std::string& text) {
  log_->write(Json{{"event", "typeText"}, {"text", text}});
}

void EventLogInputInjector::pressSpecialKey(SpecialKey key, KeyModifiers modifiers) {
  log_->write(
      Json{{"event", "pressSpecialKey"}, {"key", name(key)}, {"modifiers", modifiers.rawValue}});
}

void EventLogInputInjector::pressShortcut(const std::string& character, KeyModifiers modifiers) {
  // No layout lookup happens, so a character that no key produces is logged too.
  log_->write(Json{
      {"event", "pressShortcut"}, {"character", character}, {"modifiers", modifiers.rawValue}});
}

void EventLogInputInjector::pressKeyCode(std::int64_t code, KeyModifiers modifiers) {
  // Code 127 is still logged; -1 and 128 leave no entry.
  if (code < 0 || code > 127) return;
  log_->write(Json{{"event", "pressKeyCode"}, {"code", code}, {"modifiers", modifiers.rawValue}});
}

void EventLogInputInjector::postMediaKey(MediaKey key) {
  // One entry stands for the whole press, not one each for down and up.
  log_->write(Json{{"event", "postMediaKey"}, {"key", name(key)}});
}

void EventLogInputInjector::performGesture(SystemGesture gesture) {
  log_->write(Json{{"event", "performGesture"}, {"gesture", name(gesture)}});
}

}  // namespace tapdeck
