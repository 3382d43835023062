#pragma once

#include <optional>
#include <string>

namespace tapdeck {

// Facts about this computer and this program.
class HostInfo {
 public:
  virtual ~HostInfo() = default;

  // The computer's user-visible name; nothing when the system has none.
  virtual std::optional<std::string> computerName() const = 0;
  // The program's short version string, e.g. "0.1.0"; empty when unknown.
  virtual std::string appVersion() const = 0;
};

}  // namespace tapdeck
