#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace tapdeck {

// One logger per category ("input", "screen", "server", ...), all writing to standard error.
// Secrets and typed text never go to a logger.
std::shared_ptr<spdlog::logger> logger(const std::string& category);

// Sets the level of every category, present and future.
void setLogLevel(spdlog::level::level_enum level);

}  // namespace tapdeck
