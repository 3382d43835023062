#pragma once

#include "protocol/client_enums.hpp"

namespace tapdeck {

// Lock, display sleep, sleep, log out, restart and shut down. Main thread. Whether the
// session-ending actions are allowed is the caller's decision; failures are not reported.
class PowerActions {
 public:
  virtual ~PowerActions() = default;

  virtual void perform(PowerAction action) = 0;
};

// Until the desktop's power actions exist: nothing is carried out. The first request says
// so in the log; later ones are noted at debug level.
class PlaceholderPowerActions final : public PowerActions {
 public:
  void perform(PowerAction action) override;

 private:
  bool announced_ = false;
};

}  // namespace tapdeck
