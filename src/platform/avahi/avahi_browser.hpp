#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tapdeck {

// One resolved DNS-SD service instance. Every text comes from the network as it was sent.
struct DiscoveredService {
  std::string name;      // the instance name, e.g. "Living room"
  std::string hostName;  // e.g. "box.local"
  std::string address;   // numeric; an IPv6 link-local address carries "%interface"
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in record order

  std::optional<std::string> txtValue(const std::string& key) const;
};

enum class BrowseError {
  noDaemon = 1,  // no Avahi daemon (or no system bus) answers
  failed,        // the daemon refused or gave up the browse
};
std::error_code make_error_code(BrowseError error);

struct BrowseRequest {
  std::string type;  // e.g. "_quorvanevorel._tcp"
  // The browse ends at this bound, or sooner once the daemon has listed all it knows and
  // every service found is resolved (or has failed to resolve).
  std::chrono::milliseconds limit{2000};
  // When set, the browse also ends as soon as a service of exactly this name is resolved.
  std::optional<std::string> name;
  // Polled every few milliseconds; true ends the browse with std::errc::interrupted.
  std::function<bool()> interrupted = [] { return false; };
};

// Browses the local network through the Avahi daemon on the system bus, blocking the calling
// thread, and returns the resolved services sorted by name and address, without duplicates.
Result<std::vector<DiscoveredService>> browseServices(const BrowseRequest& request);

}  // namespace tapdeck

template <>
struct std::is_error_code_enum<tapdeck::BrowseError> : std::true_type {};
