#pragma once

#include <string>

namespace tapdeck {

// Turns the display off now; any input wakes it again, as the server's own timeouts would.
// Called from one thread at a time.
class DisplayPower {
 public:
  virtual ~DisplayPower() = default;

  // Empty when the display was blanked; else why it could not be, in a few words.
  virtual std::string blankNow() = 0;
};

}  // namespace tapdeck
