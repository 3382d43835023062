#include "input/input_injector.hpp"

#include "core/log.hpp"

namespace tapdeck {

void PlaceholderInputInjector::dropped() {
  if (announced_) return;
  announced_ = true;
  logger("input")->warn("input injection is not built yet: events from phones are dropped");
}

void PlaceholderInputInjector::moveBy(double, double, const Uuid& peer) {
  dropped();
  pointer_->noteApplied(peer);
}

void PlaceholderInputInjector::moveTo(double, double, const Uuid& peer) {
  dropped();
  pointer_->noteApplied(peer);
}

void PlaceholderInputInjector::click(MouseButton, std::int64_t) { dropped(); }
void PlaceholderInputInjector::setButton(MouseButton, bool) { dropped(); }
void PlaceholderInputInjector::scroll(double, double, ScrollPhase) { dropped(); }
void PlaceholderInputInjector::typeText(const std::string&) { dropped(); }
void PlaceholderInputInjector::pressSpecialKey(SpecialKey, KeyModifiers) { dropped(); }
void PlaceholderInputInjector::pressShortcut(const std::string&, KeyModifiers) { dropped(); }
void PlaceholderInputInjector::pressKeyCode(std::int64_t, KeyModifiers) { dropped(); }
void PlaceholderInputInjector::postMediaKey(MediaKey) { dropped(); }
void PlaceholderInputInjector::performGesture(SystemGesture) { dropped(); }

}  // namespace tapdeck
