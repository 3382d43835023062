/*
 * Lets the model compose its status from translated pieces, then passes the whole through
 * displayedName().
 */
#include "app/app_model.hpp"
#include "app/windows/window_text.hpp"

namespace tapdeck {

QString translatedStatus(const AppModel& model) {
  const std::string status =
      model.statusText([](std::string_view english) { return translated(english).toStdString(); });
  return displayedName(status);
}

}  // namespace tapdeck
