#pragma once

#include <cstdint>
#include <string>

namespace tapdeck {

// The listener's state as the owner and the model see it; compared by value.
struct RemoteServerState {
  enum class Kind { stopped, starting, advertising, failed };

  Kind kind = Kind::stopped;
  std::uint16_t port = 0;  // advertising: the bound port (0 if none is known)
  std::string error;       // failed: the system's description

  static RemoteServerState stopped() { return {}; }
  static RemoteServerState starting() { return {Kind::starting, 0, {}}; }
  static RemoteServerState advertising(std::uint16_t port) { return {Kind::advertising, port, {}}; }
  static RemoteServerState failed(std::string error) { return {Kind::failed, 0, std::move(error)}; }

  // "advertising on port 52000", "failed: ...", for logs.
  std::string description() const {
    switch (kind) {
      case Kind::stopped:
        return "stopped";
      case Kind::starting:
        return "starting";
      case Kind::advertising:
        return "advertising on port " + std::to_string(port);
      case Kind::failed:
        return "failed: " + error;
    }
    return "unknown";
  }

  friend bool operator==(const RemoteServerState&, const RemoteServerState&) = default;
};

}  // namespace tapdeck
