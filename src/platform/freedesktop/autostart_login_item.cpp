#include "platform/freedesktop/autostart_login_item.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/files/atomic_file.hpp"

namespace tapdeck {
namespace {

// Trims blanks around a key or value.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// True when the entry's [Desktop Entry] group says Hidden=true (the user's way of
// switching an autostart entry off).
bool isHidden(std::istream& entry) {
  bool inMainGroup = false;
  for (std::string line; std::getline(entry, line);) {
    auto text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.front() == '[') {
      inMainGroup = text == "[Desktop Entry]";
      continue;
    }
    const auto equals = text.find('=');
    if (!inMainGroup || equals == std::string_view::npos) continue;
    if (trimmed(text.substr(0, equals)) == "Hidden") {
      return trimmed(text.substr(equals + 1)) == "true";
    }
  }
  return false;
}

}  // namespace

std::string desktopExecValue(std::string_view program) {
  // First the Exec rules: the argument in double quotes, with ", `, $ and \ escaped by a
  // backslash, and % doubled so that it is no field code.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // Then the rules for any string value, applied on top: backslashes and control
  // characters that cannot stand in a line.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

AutostartLoginItem::AutostartLoginItem(std::filesystem::path entryFile,
                                       std::filesystem::path executable)
    : entryFile_(std::move(entryFile)), executable_(std::move(executable)) {}

LoginItemStatus AutostartLoginItem::status() const {
  std::ifstream entry(entryFile_);
  if (!entry) return LoginItemStatus::notRegistered;
  return isHidden(entry) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

Status AutostartLoginItem::registerItem() {
  if (auto directory = createDirectories(entryFile_.parent_path()); !directory) {
    return directory.error();
  }
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tapdeck\n"
      "Comment=Lets a paired phone control this computer\n"
      "Exec=" +
      desktopExecValue(executable_.string()) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return writeFileAtomically(entryFile_, entry, 0644);
}

Status AutostartLoginItem::unregisterItem() {
  if (::unlink(entryFile_.c_str()) != 0 && errno != ENOENT) {
    return std::error_code(errno, std::generic_category());
  }
  return success();
}

}  // namespace tapdeck
