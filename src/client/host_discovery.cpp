/*
 * Browses the local network for the advertised service and converts each one found into a
 * DiscoveredHost, passing a browser error on unchanged. The build selects one of two definitions
 * with the same signature; without Avahi it fails at once with an error from the category defined
 * here, so callers need no conditional code.
 */
#include "client/host_discovery.hpp"

#include <utility>

#if TAPDECK_HAVE_AVAHI
#include "platform/avahi/avahi_browser.hpp"
#endif

namespace tapdeck {
namespace {

// What the host advertises (RemoteServer::serviceType; the client does not link the server).
[[maybe_unused]] constexpr const char* serviceType = "_quorvanevorel._tcp";

class DiscoveryCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "discovery"; }
  std::string message(int value) const override {
    if (static_cast<DiscoveryError>(value) == DiscoveryError::unavailable) {
      return "this build cannot browse the local network (built without Avahi)";
    }
    return "discovery error " + std::to_string(value);
  }
};

}  // namespace

std::error_code make_error_code(DiscoveryError error) {
  // One instance for the whole program, since error codes compare their categories by address.
  static const DiscoveryCategory category;
  return {static_cast<int>(error), category};
}

#if TAPDECK_HAVE_AVAHI

Result<std::vector<DiscoveredHost>> discoverHosts(std::chrono::milliseconds limit,
                                                  std::optional<std::string> name,
                                                  std::function<bool()> interrupted) {
  BrowseRequest request{serviceType, limit, std::move(name), std::move(interrupted)};
  auto services = browseServices(request);
  if (!services) return services.error();
  std::vector<DiscoveredHost> hosts;
  // Taken by non-const reference so that the strings can be moved out; the hosts keep the order in
  // which the browser returned them.
  for (DiscoveredService& service : *services) {
    hosts.push_back({std::move(service.name), std::move(service.address), service.port,
                     service.txtValue("id").value_or("")});
  }
  return hosts;
}

#else

// The parameters are unnamed because none is used: the call returns immediately, whatever the
// limit.
Result<std::vector<DiscoveredHost>> discoverHosts(std::chrono::milliseconds,
                                                  std::optional<std::string>,
                                                  std::function<bool()>) {
  return DiscoveryError::unavailable;
}

#endif

}  // namespace tapdeck
