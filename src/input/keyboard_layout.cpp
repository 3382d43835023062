/*
 * Turns the key translator's answers into the lookups that the rest of the class serves from
 * memory. A refresh asks for what each key types and how it is labelled, and keyCode later reads
 * only the finished map, then the built-in US table. Both the map's keys and the characters looked
 * up pass through the same lowercasing, so they can be compared byte for byte.
 */
#include "input/keyboard_layout.hpp"

#include <utility>

#include "input/unicode_text.hpp"

namespace tapdeck {
namespace {

// The US keyboard's positions of the letters, digits, punctuation and space; "+" shares
// the key of "=".
const std::map<std::string, std::uint16_t, std::less<>>& fallbackTable() {
  static const std::map<std::string, std::uint16_t, std::less<>> table = {
      {"a", 0},  {"b", 11}, {"c", 8},  {"d", 2},   {"e", 14}, {"f", 3},  {"g", 5},
      {"h", 4},  {"i", 34}, {"j", 38}, {"k", 40},  {"l", 37}, {"m", 46}, {"n", 45},
      {"o", 31}, {"p", 35}, {"q", 12}, {"r", 15},  {"s", 1},  {"t", 17}, {"u", 32},
      {"v", 9},  {"w", 13}, {"x", 7},  {"y", 16},  {"z", 6},  {"0", 29}, {"1", 18},
      {"2", 19}, {"3", 20}, {"4", 21}, {"5", 23},  {"6", 22}, {"7", 26}, {"8", 28},
      {"9", 25}, {"-", 27}, {"=", 24}, {",", 43},  {".", 47}, {"/", 44}, {";", 41},
      {"'", 39}, {"[", 33}, {"]", 30}, {"\\", 42}, {"`", 50}, {" ", 49}, {"+", 24},
  };
  return table;
}

KeyboardLabels::Kind labelKind(KeyboardKind kind) {
  switch (kind) {
    case KeyboardKind::ansi:
      return KeyboardLabels::Kind::ansi;
    case KeyboardKind::iso:
      return KeyboardLabels::Kind::iso;
    case KeyboardKind::jis:
      return KeyboardLabels::Kind::jis;
  }
  return KeyboardLabels::Kind::ansi;
}

}  // namespace

KeyboardLayout::KeyboardLayout(KeyTranslator& keys) : keys_(keys) {
  // The first build comes before the subscription and calls no handler; only later layout changes
  // reach onChange_.
  refresh();
  // The subscription is a member, so the handler never outlives this object.
  observation_ = keys_.observeChanges([this] {
    refresh();
    // Runs after the rebuild, so the handler already reads the new map and labels.
    if (onChange_) onChange_();
  });
}

void KeyboardLayout::refresh() {
  // buildMap keeps entries it finds, so without this the codes of the previous layout would win
  // over the new ones.
  map_.clear();
  if (!keys_.hasLayout()) return;
  buildMap();
  buildLabels();
}

void KeyboardLayout::buildMap() {
  for (std::uint16_t code = 0; code <= 127; ++code) {
    auto typed = keys_.translate(code, KeyTranslator::Action::down, KeyTranslator::noModifiers);
    if (!typed || typed->empty()) continue;
    std::string key = unicode::lowercased(*typed);
    // Codes are tried in ascending order, so if 18 and 83 both type "1", 18 stays.
    if (map_.count(key) != 0) continue;  // the lowest code wins
    // Return, Tab, Escape, the arrows and their like type only control characters.
    if (unicode::trimmedControls(key).empty()) continue;
    map_.emplace(std::move(key), code);
  }
}

std::string KeyboardLayout::label(std::uint16_t code, unsigned modifiers) const {
  auto shown = keys_.translate(code, KeyTranslator::Action::display, modifiers);
  if (!shown) return {};
  return unicode::trimmedControls(*shown);
}

void KeyboardLayout::buildLabels() {
  KeyboardLabels labels;
  labels.kind = labelKind(keys_.kind());
  for (std::uint16_t code : labelKeyCodes) {
    labels.keys[code] =
        KeyLabel{label(code, KeyTranslator::noModifiers), label(code, KeyTranslator::shift),
                 label(code, KeyTranslator::option)};
  }
  labels_ = std::move(labels);
}

// "C" becomes "c" and, if the layout lacks it, gives 8 from the US table. That table is matched
// exactly, so it needs the lowercased key.
std::optional<std::uint16_t> KeyboardLayout::keyCode(std::string_view character) const {
  const std::string key = unicode::lowercased(character);
  if (auto found = map_.find(key); found != map_.end()) return found->second;
  return fallbackKeyCode(key);
}

std::optional<std::uint16_t> KeyboardLayout::fallbackKeyCode(std::string_view character) {
  const auto& table = fallbackTable();
  if (auto found = table.find(character); found != table.end()) return found->second;
  return std::nullopt;
}

}  // namespace tapdeck
