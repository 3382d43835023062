#include "core/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace tapdeck {

std::shared_ptr<spdlog::logger> logger(const std::string& category) {
  // spdlog's registry guards creation, so two first uses at once make one logger.
  if (auto existing = spdlog::get(category)) return existing;
  try {
    auto created = spdlog::stderr_color_mt(category);
    created->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%n] %v");
    return created;
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(category);  // lost a race with another thread
  }
}

void setLogLevel(spdlog::level::level_enum level) { spdlog::set_level(level); }

}  // namespace tapdeck
