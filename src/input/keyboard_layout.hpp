#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/key_translator.hpp"
#include "core/subscription.hpp"
#include "protocol/server_message.hpp"

namespace tapdeck {

// The desktop's current keyboard layout in two forms, both rebuilt (refresh) at
// construction and after every layout change, and only then:
// - a map from what a key types (lowercased) to the lowest key code that types it, which
//   turns a shortcut such as command + c into the key that gives c on this layout; where
//   the layout has no such key, the position on a US keyboard stands in;
// - the labels of the 48 character keys of the main block (unshifted, Shift, Option) and
//   the keyboard's kind, which the phone draws its full keyboard from.
// When there is no current layout, the map is empty and the labels keep their last value
// (at first: ANSI without keys). Main thread only; the translator must outlive this object.
class KeyboardLayout {
 public:
  using ChangeHandler = std::function<void()>;

  // The label keys, row by row.
  static constexpr std::array<std::uint16_t, 48> labelKeyCodes = {
      10, 50, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24,  //
      12, 13, 14, 15, 17, 16, 32, 34, 31, 35, 33, 30, 42,      //
      0,  1,  2,  3,  5,  4,  38, 40, 37, 41, 39,              //
      6,  7,  8,  9,  11, 45, 46, 43, 47, 44,
  };

  explicit KeyboardLayout(KeyTranslator& keys);
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;

  void refresh();

  // The key that types character (compared lowercased): this layout's, else the US
  // position, else nothing.
  std::optional<std::uint16_t> keyCode(std::string_view character) const;
  // What the US keyboard's keys type, for characters the layout lacks.
  static std::optional<std::uint16_t> fallbackKeyCode(std::string_view character);

  KeyboardLabels labels() const { return labels_; }
  const std::map<std::string, std::uint16_t>& map() const { return map_; }

  // Called after every rebuild that a layout change caused (also when the rebuild found no
  // layout); replaces the previous handler.
  void setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }

 private:
  void buildMap();
  void buildLabels();
  std::string label(std::uint16_t code, unsigned modifiers) const;

  KeyTranslator& keys_;
  std::map<std::string, std::uint16_t> map_;
  KeyboardLabels labels_;
  ChangeHandler onChange_;
  // Last: the observation ends before anything it touches goes.
  Subscription observation_;
};

}  // namespace tapdeck
