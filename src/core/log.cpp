#include "core/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdint>

#include "core/utf.hpp"

namespace tapdeck {
namespace {

// Escapes each message once, before it reaches any sink: also the ones tests or later
// code add to the logger.
class EscapingLogger final : public spdlog::logger {
 public:
  using spdlog::logger::logger;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string escaped = escapeControls({msg.payload.data(), msg.payload.size()});
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    spdlog::logger::sink_it_(copy);
  }
};

// The length of the well-formed UTF-8 sequence at text[at] and its code point; 0 when the
// bytes there are not one (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short).
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

void appendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// json: every escape is \uXXXX, as JSON writes it.
std::string escape(std::string_view text, bool json) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    const std::size_t length = decodeUtf8(text, at, codePoint);
    if (length == 0) {
      appendHex(out, "\\x", static_cast<std::uint8_t>(text[at]), 2);
      ++at;
      continue;
    }
    const bool c0 = codePoint < 0x20 || codePoint == 0x7F;
    if (!utf::isDisruptive(codePoint)) {
      out.append(text, at, length);
    } else if (codePoint > 0xFFFF && json) {
      appendHex(out, "\\u", 0xD800 + ((codePoint - 0x10000) >> 10), 4);
      appendHex(out, "\\u", 0xDC00 + ((codePoint - 0x10000) & 0x3FF), 4);
    } else if (codePoint > 0xFFFF) {
      appendHex(out, "\\U", codePoint, 8);
    } else if (json || !c0) {
      appendHex(out, "\\u", codePoint, 4);
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else {
      appendHex(out, "\\x", codePoint, 2);
    }
    at += length;
  }
  return out;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& category) {
  // spdlog's registry guards creation, so two first uses at once make one logger.
  if (auto existing = spdlog::get(category)) return existing;
  try {
    auto created = std::make_shared<EscapingLogger>(
        category, std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    spdlog::initialize_logger(created);  // registers it, with the global level
    created->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%n] %v");
    return created;
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(category);  // lost a race with another thread
  }
}

void setLogLevel(spdlog::level::level_enum level) { spdlog::set_level(level); }

std::string escapeControls(std::string_view text) { return escape(text, false); }

std::string escapeControlsInJson(std::string_view json) { return escape(json, true); }

}  // namespace tapdeck
