#pragma once

#include <functional>
#include <utility>

#include "protocol/server_message.hpp"

namespace tapdeck {

// The current keyboard layout as key-cap labels for the phone's keyboard. Main thread only.
class KeyboardLayout {
 public:
  using ChangeHandler = std::function<void()>;

  virtual ~KeyboardLayout() = default;

  virtual KeyboardLabels labels() const = 0;

  // Called after every change of the user's layout; replaces the previous handler.
  void setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }

 protected:
  // For implementations: the layout has just changed.
  void notifyChanged() const {
    if (onChange_) onChange_();
  }

 private:
  ChangeHandler onChange_;
};

// Until the desktop's layouts are read, every phone gets the empty ANSI layout, and the
// first request says so in the log.
class PlaceholderKeyboardLayout final : public KeyboardLayout {
 public:
  KeyboardLabels labels() const override;

 private:
  mutable bool announced_ = false;
};

}  // namespace tapdeck
