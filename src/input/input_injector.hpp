#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/uuid.hpp"
#include "input/keyboard_layout.hpp"
#include "input/pointer_state.hpp"
#include "protocol/client_enums.hpp"

namespace tapdeck {

// Turns the phone's pointer, scroll, keyboard, media and gesture messages into synthetic
// input events. Main thread only; failures are skipped without report. It owns the keyboard
// layout and the pointer bookkeeping that the screen streamers share.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Relative move in points; counts the move for peer.
  virtual void moveBy(double dx, double dy, const Uuid& peer) = 0;
  // Absolute move to fractions of the main display; counts the move for peer.
  virtual void moveTo(double x, double y, const Uuid& peer) = 0;
  virtual void click(MouseButton button, std::int64_t count) = 0;
  virtual void setButton(MouseButton button, bool down) = 0;
  virtual void scroll(double dx, double dy, ScrollPhase phase) = 0;
  virtual void typeText(const std::string& text) = 0;
  virtual void pressSpecialKey(SpecialKey key, KeyModifiers modifiers) = 0;
  virtual void pressShortcut(const std::string& character, KeyModifiers modifiers) = 0;
  // Codes outside 0 to 127 are ignored.
  virtual void pressKeyCode(std::int64_t code, KeyModifiers modifiers) = 0;
  virtual void postMediaKey(MediaKey key) = 0;
  virtual void performGesture(SystemGesture gesture) = 0;

  virtual KeyboardLayout& layout() = 0;
  virtual const std::shared_ptr<PointerState>& pointer() const = 0;
};

// Until events are posted to the desktop: every call is dropped, and the first one says so
// in the log. Moves are still counted, so that the bookkeeping behaves as it will.
class PlaceholderInputInjector final : public InputInjector {
 public:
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
  void dropped();

  bool announced_ = false;
  PlaceholderKeyboardLayout layout_;
  std::shared_ptr<PointerState> pointer_ = std::make_shared<PointerState>();
};

}  // namespace tapdeck
