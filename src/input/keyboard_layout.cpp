#include "input/keyboard_layout.hpp"

#include "core/log.hpp"

namespace tapdeck {

KeyboardLabels PlaceholderKeyboardLayout::labels() const {
  if (!announced_) {
    announced_ = true;
    logger("input")->warn("keyboard layouts are not built yet: phones get an empty layout");
  }
  return {};
}

}  // namespace tapdeck
