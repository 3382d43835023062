#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace tapdeck {

// A host that advertises itself on the local network. Texts are as the network sent them.
struct DiscoveredHost {
  std::string name;     // its DNS-SD service name, which is the host's name
  std::string address;  // numeric
  std::uint16_t port = 0;
  std::string id;  // its identifier (TXT "id"); empty when it published none
};

enum class DiscoveryError {
  unavailable = 1,  // this build has no DNS-SD browsing
};
std::error_code make_error_code(DiscoveryError error);

// The hosts found within limit (sooner once the daemon has told all it knows), sorted by
// name. With name set, the browse ends as soon as that host is found. Errors: unavailable,
// the browser's own (no daemon, ...), std::errc::interrupted.
Result<std::vector<DiscoveredHost>> discoverHosts(std::chrono::milliseconds limit,
                                                  std::optional<std::string> name,
                                                  std::function<bool()> interrupted);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::DiscoveryError> : std::true_type {};
