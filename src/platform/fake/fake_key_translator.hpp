#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/key_translator.hpp"

namespace tapdeck {

// A keyboard layout a test writes down: what each key code gives unshifted, with Shift and
// with Option. Starts as the US layout of an ANSI keyboard; a test swaps in another layout
// (or none), changes the kind, and fires the change notification itself. Main thread only.
class FakeKeyTranslator final : public KeyTranslator {
 public:
  struct Key {
    std::string base;
    std::string shift;
    std::string option;
    // A dead key types nothing unshifted; its cap still shows base.
    bool dead = false;
  };
  using Layout = std::map<std::uint16_t, Key>;

  // The main block, space, Return, Tab, Delete, Escape, the keypad and the arrows, giving
  // what a US layout gives (Return "\r", the arrows control characters, and so on).
  static Layout usLayout();

  FakeKeyTranslator() : layout_(usLayout()) {}

  bool hasLayout() const override { return layout_.has_value(); }
  std::optional<std::string> translate(std::uint16_t code, Action action,
                                       unsigned modifiers) const override;
  KeyboardKind kind() const override { return kind_; }
  Subscription observeChanges(std::function<void()> handler) override;

  // Nothing: no current layout.
  void setLayout(std::optional<Layout> layout) { layout_ = std::move(layout); }
  void setKind(KeyboardKind kind) { kind_ = kind; }
  // The user switched layouts: every observer is called, at once.
  void change();
  // Calls to translate() so far, to show what a refresh asked.
  int translations() const { return translations_; }

 private:
  std::optional<Layout> layout_;
  KeyboardKind kind_ = KeyboardKind::ansi;
  mutable int translations_ = 0;
  // Shared with the subscriptions' cancel functions, which may outlive this object.
  std::shared_ptr<std::map<int, std::function<void()>>> observers_ =
      std::make_shared<std::map<int, std::function<void()>>>();
  int nextObserver_ = 0;
};

}  // namespace tapdeck
