#include "app/windows/menu_placement.hpp"

#include <algorithm>

namespace tapdeck {

QPoint menuPosition(const QSize& window, const QRect& anchor, const QRect& screen,
                    const QRect& available) {
  // A gap between the window and the panel it drops from.
  constexpr int gap = 4;
  QPoint at;
  if (anchor.isEmpty()) {
    at = {available.right() + 1 - window.width() - gap, available.top() + gap};
  } else {
    at.setX(anchor.x() + (anchor.width() - window.width()) / 2);
    const bool upperHalf = anchor.center().y() < screen.center().y();
    at.setY(upperHalf ? anchor.bottom() + 1 + gap : anchor.top() - gap - window.height());
  }
  // Inside the available area; its top left wins for a window larger than it.
  at.setX(std::max(available.left(), std::min(at.x(), available.right() + 1 - window.width())));
  at.setY(std::max(available.top(), std::min(at.y(), available.bottom() + 1 - window.height())));
  return at;
}

}  // namespace tapdeck
