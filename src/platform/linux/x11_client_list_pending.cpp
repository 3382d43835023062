// Stands in for the reading of the window manager's client list until that lands beside
// this backend: no X server answers, so no application is running. Deleted when the real
// X11ClientList::open arrives.
#include "platform/linux/x11_client_list.hpp"

namespace tapdeck {

std::unique_ptr<X11ClientList> X11ClientList::open(const std::optional<std::string>&) {
  return nullptr;
}

}  // namespace tapdeck
