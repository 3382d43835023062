/*
 * Starts libsodium through a function-local static, so concurrent first callers wait for one
 * initialisation.
 */
#include "transport/sodium_init.hpp"

#include <sodium.h>

#include <cstdlib>

namespace tapdeck {

void initSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace tapdeck
