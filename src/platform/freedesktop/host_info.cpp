/*
 * Finds a name to show for the computer. The machine-info file is read afresh on each call and its
 * pretty name parsed out; when the file cannot be opened or gives no name, the kernel's host name
 * is used.
 */
#include "platform/freedesktop/host_info.hpp"

#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tapdeck {
namespace {

// Undoes shell-style quoting: '...' literally, "..." with backslash escapes, and
// backslash escapes outside quotes.
std::string unquote(std::string_view text) {
  std::string value;
  char quote = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        value += c;
      }
    } else if (c == '\\' && index + 1 < text.size()) {
      // The next character is taken literally, so \n gives the letter n. Testing this before the
      // double-quote branch keeps \" from closing the quotes. A backslash that ends the text has
      // nothing to escape and is kept.
      value += text[++index];
    } else if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else {
        value += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      value += c;
    }
  }
  // Unquoted trailing blanks are not part of the value.
  if (quote == 0) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  }
  return value;
}

}  // namespace

std::optional<std::string> prettyHostname(std::string_view machineInfo) {
  std::optional<std::string> result;
  std::istringstream lines{std::string(machineInfo)};
  for (std::string line; std::getline(lines, line);) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    if (!text.starts_with(key)) continue;
    // The last assignment wins, as it would in a shell.
    result = unquote(text.substr(key.size()));
  }
  // An empty last assignment cancels an earlier one too.
  if (result && result->empty()) return std::nullopt;
  return result;
}

std::optional<std::string> LinuxHostInfo::computerName() const {
  std::ifstream file(machineInfo_);
  if (file) {
    std::ostringstream content;
    content << file.rdbuf();
    if (auto pretty = prettyHostname(content.str())) return pretty;
  }
  char name[HOST_NAME_MAX + 1] = {};
  // One byte of the zeroed buffer is held back, so the name stays null-terminated even if
  // gethostname() cuts it short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

}  // namespace tapdeck
