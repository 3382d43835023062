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

namespace {

// Whether arrays and objects nest deeper than maxNestingDepth anywhere in text, counting
// brackets outside strings. Malformed text may pass; the parser refuses it afterwards.
bool nestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxNestingDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

nlohmann::json parseText(std::string_view text) {
  // Refused before a tree is built: a few kilobytes of brackets would otherwise cost a large
  // allocation per level.
  if (nestsTooDeep(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  // No exceptions: a text that does not parse comes back as a discarded value.
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace tapdeck::coding_detail
