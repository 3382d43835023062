#pragma once

#include <cassert>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace tapdeck {

// A value or the typed error that prevented it. Every error enumeration of the system
// (FrameError, VorelCryptoError, HandshakeError, DecodingError, ...) is a std::error_code
// enumeration, so one Result type carries any of them.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(std::error_code error) : state_(std::in_place_index<1>, error) {  // NOLINT
    assert(error);
  }
  template <class E, class = std::enable_if_t<std::is_error_code_enum_v<E>>>
  Result(E error) : Result(std::error_code(make_error_code(error))) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  std::error_code error() const { return ok() ? std::error_code() : std::get<1>(state_); }

 private:
  std::variant<T, std::error_code> state_;
};

// For operations that yield nothing but may fail.
struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace tapdeck
