#pragma once

#include <optional>

#include "app/host.hpp"
#include "app/single_instance.hpp"

namespace tapdeck {

// Runs the host with its windows until it is quit (tray menu, Ctrl+Q, SIGINT or SIGTERM) and
// returns the exit status. instance, when given, is this configuration's socket, whose lock
// the caller holds: a second start reaches the running host through it.
int runWindowed(const char* programName, const HostOptions& options,
                const std::optional<InstancePaths>& instance);

}  // namespace tapdeck
