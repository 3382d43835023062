#pragma once

#include <memory>

#include "input/event_log.hpp"
#include "input/input_injector.hpp"

namespace tapdeck {

// The fake backend's injector: instead of posting, it writes every event to the event log,
// e.g. {"event":"moveBy","dx":1.0,"dy":2.0,"peer":"..."}. Field names follow the
// operations' arguments; enumerations appear as their protocol names, modifiers as the
// integer. Key codes outside 0 to 127 are ignored, as a real injector ignores them.
class EventLogInputInjector final : public InputInjector {
 public:
  explicit EventLogInputInjector(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}

  void moveBy(double dx, double dy, const Uuid& peer) override;
  void moveTo(double x, double y, const Uuid& peer) override;
  void click(MouseButton button, std::int64_t count) override;
  void setButton(MouseButton button, bool down) override;
  void scroll(double dx, double dy, ScrollPhase phase) override;
  void typeText(const std::string& text) override;
  void pressSpecialKey(SpecialKey key, KeyModifiers modifiers) override;
  void pressShortcut(const std::string& character, KeyModifiers modifiers) override;
  void pressKeyCode(std::int64_t code, KeyModifiers modifiers) override;
  void postMediaKey(MediaKey key) override;
  void performGesture(SystemGesture gesture) override;

  KeyboardLayout& layout() override { return layout_; }
  const std::shared_ptr<PointerState>& pointer() const override { return pointer_; }

 private:
  std::shared_ptr<EventLog> log_;
  PlaceholderKeyboardLayout layout_;
  std::shared_ptr<PointerState> pointer_ = std::make_shared<PointerState>();
};

}  // namespace tapdeck
