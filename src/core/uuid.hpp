#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tapdeck {

// A random (version 4) UUID; text form is canonical upper-case 8-4-4-4-12.
class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  static Uuid random();
  static std::optional<Uuid> parse(std::string_view text);  // either case accepted

  std::string text() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

struct UuidHash {
  std::size_t operator()(const Uuid& uuid) const;
};

}  // namespace tapdeck
