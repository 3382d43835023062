#pragma once

#include <memory>

#include "core/result.hpp"
#include "core/serial_queue.hpp"
#include "platform/fake/event_log.hpp"
#include "platform/platform.hpp"

namespace tapdeck {

enum class PlatformChoice {
  fake,     // recording services, nothing on this computer is controlled or published
  desktop,  // this computer's desktop session and the local network's DNS-SD
};

// Whether this build has the desktop backend (its libraries are optional when configuring).
bool desktopPlatformBuilt();
// True when the desktop backend is built and its display server answers.
bool desktopReachable();

// The platform of that choice, whole; the one place that knows which backends this build has.
// The fake one keeps its settings and secrets in the desktop's files (so that a phone paired
// with a fake host resumes after a restart), writes input and power actions to eventLog when
// one is given (else its power actions are none), and has no screen: its capture produces
// nothing by itself, so phones are told that the screen is unavailable rather than shown a
// stream that never has a frame. The desktop platform reports on mainQueue, which must outlive
// it; function_not_supported when this build has none.
Result<Platform> makePlatform(PlatformChoice choice, SerialQueue& mainQueue,
                              std::shared_ptr<EventLog> eventLog);

}  // namespace tapdeck
