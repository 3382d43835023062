#pragma once

#include <string_view>
#include <utility>
#include <variant>

#include "protocol/coding_shape.hpp"

namespace tapdeck {

// What every message type with cases offers on top of its `value` variant: dispatch with
// visit() or as<Case>(), and the case's wire name. The type derives from it (passing
// itself) and declares its own `value`, since the cases are declared inside it.
template <class Message>
struct TaggedUnionAccess {
  template <class Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), self().value);
  }
  // The payload when the value is of case Case, else null.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&self().value);
  }
  // "move", "ping", ...
  std::string_view caseName() const { return tapdeck::caseName(self()); }

  bool operator==(const TaggedUnionAccess&) const = default;

 private:
  const Message& self() const { return static_cast<const Message&>(*this); }
};

}  // namespace tapdeck
