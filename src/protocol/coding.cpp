#include "protocol/coding.hpp"

namespace tapdeck::coding_detail {

std::error_code writeDouble(double value, OutJson& out) {
  if (!std::isfinite(value)) return EncodingError::nonFiniteNumber;
  // Whole values that a double holds exactly are written as integers ("1920", "-3").
  constexpr double exactLimit = 9007199254740992.0;  // 2^53
  if (std::trunc(value) == value && std::fabs(value) <= exactLimit) {
    out = static_cast<std::int64_t>(value);
  } else {
    out = value;
  }
  return {};
}

Result<std::string> dumpCompact(const OutJson& json) {
  try {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    // The only failure of dump: a string that is not valid UTF-8 has no JSON form.
    return EncodingError::invalidText;
  }
}

nlohmann::json parseText(std::string_view text) {
  // No exceptions: a text that does not parse comes back as a discarded value.
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace tapdeck::coding_detail
