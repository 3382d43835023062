/*
 * Answers key lookups from a layout table and tells observers about changes. translate() finds the
 * key by its code, then picks one of its three texts by the modifiers. Setting a layout or kind
 * notifies nobody, so a test sets it first and then calls change(), whose handlers can read the
 * new state.
 */
#include "platform/fake/fake_key_translator.hpp"

#include <vector>

namespace tapdeck {

// Each row lists the unshifted, Shift and Option texts in that order, so code 18 gives "1" and "!"
// for the first two. No row sets dead, so this layout has no dead keys.
FakeKeyTranslator::Layout FakeKeyTranslator::usLayout() {
  return {
      {0, {"a", "A", "\u00E5"}},
      {1, {"s", "S", "\u00DF"}},
      {2, {"d", "D", "\u2202"}},
      {3, {"f", "F", "\u0192"}},
      {4, {"h", "H", "\u02D9"}},
      {5, {"g", "G", "\u00A9"}},
      {6, {"z", "Z", "\u03A9"}},
      {7, {"x", "X", "\u2248"}},
      {8, {"c", "C", "\u00E7"}},
      {9, {"v", "V", "\u221A"}},
      {10, {"\u00A7", "\u00B1", "\u00A7"}},
      {11, {"b", "B", "\u222B"}},
      {12, {"q", "Q", "\u0153"}},
      {13, {"w", "W", "\u2211"}},
      {14, {"e", "E", "\u00B4"}},
      {15, {"r", "R", "\u00AE"}},
      {16, {"y", "Y", "\u00A5"}},
      {17, {"t", "T", "\u2020"}},
      {18, {"1", "!", "\u00A1"}},
      {19, {"2", "@", "\u2122"}},
      {20, {"3", "#", "\u00A3"}},
      {21, {"4", "$", "\u00A2"}},
      {22, {"6", "^", "\u00A7"}},
      {23, {"5", "%", "\u221E"}},
      {24, {"=", "+", "\u2260"}},
      {25, {"9", "(", "\u00AA"}},
      {26, {"7", "&", "\u00B6"}},
      {27, {"-", "_", "\u2013"}},
      {28, {"8", "*", "\u2022"}},
      {29, {"0", ")", "\u00BA"}},
      {30, {"]", "}", "\u2018"}},
      {31, {"o", "O", "\u00F8"}},
      {32, {"u", "U", "\u00A8"}},
      {33, {"[", "{", "\u201C"}},
      {34, {"i", "I", "\u02C6"}},
      {35, {"p", "P", "\u03C0"}},
      {36, {"\r", "\r", "\r"}},
      {37, {"l", "L", "\u00AC"}},
      {38, {"j", "J", "\u2206"}},
      {39, {"'", "\"", "\u00E6"}},
      {40, {"k", "K", "\u02DA"}},
      {41, {";", ":", "\u2026"}},
      {42, {"\\", "|", "\u00AB"}},
      {43, {",", "<", "\u2264"}},
      {44, {"/", "?", "\u00F7"}},
      {45, {"n", "N", "\u02DC"}},
      {46, {"m", "M", "\u00B5"}},
      {47, {".", ">", "\u2265"}},
      {48, {"\t", "\t", "\t"}},
      {49, {" ", " ", "\u00A0"}},
      {50, {"`", "~", "`"}},
      {51, {"\b", "\b", "\b"}},
      {53, {"\x1B", "\x1B", "\x1B"}},
      {65, {".", ".", "."}},
      {67, {"*", "*", "*"}},
      {69, {"+", "+", "+"}},
      {75, {"/", "/", "/"}},
      {76, {"\x03", "\x03", "\x03"}},
      {78, {"-", "-", "-"}},
      {81, {"=", "=", "="}},
      {82, {"0", "0", "0"}},
      {83, {"1", "1", "1"}},
      {84, {"2", "2", "2"}},
      {85, {"3", "3", "3"}},
      {86, {"4", "4", "4"}},
      {87, {"5", "5", "5"}},
      {88, {"6", "6", "6"}},
      {89, {"7", "7", "7"}},
      {91, {"8", "8", "8"}},
      {92, {"9", "9", "9"}},
      {117, {"\x7F", "\x7F", "\x7F"}},
      {123, {"\x1C", "\x1C", "\x1C"}},
      {124, {"\x1D", "\x1D", "\x1D"}},
      {125, {"\x1F", "\x1F", "\x1F"}},
      {126, {"\x1E", "\x1E", "\x1E"}},
  };
}

std::optional<std::string> FakeKeyTranslator::translate(std::uint16_t code, Action action,
                                                        unsigned modifiers) const {
  // Counted before any early return, so lookups that find nothing count too.
  ++translations_;
  if (!layout_) return std::nullopt;
  auto found = layout_->find(code);
  if (found == layout_->end()) return std::nullopt;
  const Key& key = found->second;
  const std::string* text = nullptr;
  // The modifiers must equal one of these constants exactly; any other value gives nothing.
  switch (modifiers) {
    case noModifiers:
      // Only the unshifted down action is silenced. Other actions still get base, and the Shift
      // and Option texts ignore the flag.
      if (key.dead && action == Action::down) return std::nullopt;
      text = &key.base;
      break;
    case shift:
      text = &key.shift;
      break;
    case option:
      text = &key.option;
      break;
    default:
      return std::nullopt;
  }
  if (text->empty()) return std::nullopt;
  return *text;
}

Subscription FakeKeyTranslator::observeChanges(std::function<void()> handler) {
  // Ids are not reused, so a late cancel cannot remove a newer observer.
  const int id = nextObserver_++;
  (*observers_)[id] = std::move(handler);
  // The weak pointer makes cancelling do nothing once the translator and its map are gone.
  return Subscription([weak = std::weak_ptr(observers_), id] {
    if (auto observers = weak.lock()) observers->erase(id);
  });
}

void FakeKeyTranslator::change() {
  // A handler may end its own or another subscription while it runs.
  std::vector<int> ids;
  // Ids are copied because erasing from the map would break a loop over it. A handler added during
  // the round waits for the next change.
  for (const auto& [id, handler] : *observers_) ids.push_back(id);
  for (int id : ids) {
    auto found = observers_->find(id);
    // If handler 0 ends subscription 1, the lookup misses and 2 runs next.
    if (found == observers_->end()) continue;
    // A copy, because a handler that ends its own subscription destroys the stored function while
    // it runs.
    auto handler = found->second;
    handler();
  }
}

}  // namespace tapdeck
