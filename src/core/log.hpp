#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <string_view>

namespace tapdeck {

// One logger per category ("input", "screen", "server", ...), all writing to standard error.
// Secrets and typed text never go to a logger. Every message is passed through
// escapeControls() before any sink sees it: names and texts from phones end up in log lines,
// and must not move the cursor, recolour the terminal or start a line of their own.
std::shared_ptr<spdlog::logger> logger(const std::string& category);

// Sets the level of every category, present and future.
void setLogLevel(spdlog::level::level_enum level);

// text as it may be shown on a terminal: valid UTF-8 that prints stays as it is; control
// characters become escapes (\n, \r, \t, and \xNN for the rest of C0 and DEL; \u0080 to
// \u009F for C1, \u2028 and \u2029; \uXXXX or \UXXXXXXXX for the format controls, so that a
// bidirectional override cannot reorder the line), and bytes that are not UTF-8 become \xNN.
std::string escapeControls(std::string_view text);
// The same for JSON text, whose writer has escaped C0 already: DEL, C1, U+2028, U+2029 and
// the format controls become \u escapes (a surrogate pair beyond U+FFFF), which a JSON reader
// takes back as the same characters.
std::string escapeControlsInJson(std::string_view json);

}  // namespace tapdeck
