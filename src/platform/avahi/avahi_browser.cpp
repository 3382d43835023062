/*
 * Runs one time-limited DNS-SD search on the calling thread and returns the services it could
 * resolve. run() drives its own Avahi event loop; during an iteration onBrowse starts a resolver
 * for an announced service, and onResolve stores the answer in found_. The callbacks cannot return
 * an error to run(), so they leave flags and a count of running resolvers, which the loop tests
 * before the next iteration. Afterwards the results are sorted and repeats dropped. Callbacks and
 * loop share one thread, so the state needs no lock.
 */
#include "platform/avahi/avahi_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "core/log.hpp"

namespace tapdeck {

// The first pair with this key wins, which is also the first in the record, since txtPairs
// restores its order. A key present without a value gives an empty string, not nullopt.
std::optional<std::string> DiscoveredService::txtValue(const std::string& key) const {
  for (const auto& [k, v] : txt) {
    if (k == key) return v;
  }
  return std::nullopt;
}

namespace {

class BrowseCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "dnssd"; }
  std::string message(int value) const override {
    switch (static_cast<BrowseError>(value)) {
      case BrowseError::noDaemon:
        return "no DNS-SD daemon answers (is avahi-daemon running?)";
      case BrowseError::failed:
        return "the DNS-SD daemon could not browse";
    }
    return "DNS-SD error " + std::to_string(value);
  }
};

std::shared_ptr<spdlog::logger> browserLog() { return logger("dnssd"); }

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// How long one iteration of the loop may sleep before the interruption is checked again.
constexpr auto step = 50ms;

struct PollDeleter {
  void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientDeleter {
  // Also frees the browser and every resolver still running.
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};

std::string addressText(const AvahiAddress& address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(text, sizeof text, &address);
  std::string out = text;
  // A link-local IPv6 address means nothing without its interface.
  const bool linkLocal = address.proto == AVAHI_PROTO_INET6 &&
                         address.data.ipv6.address[0] == 0xfe &&
                         (address.data.ipv6.address[1] & 0xc0) == 0x80;
  // The test above covers the first ten bits: a second byte of 0xbf passes, since 0xbf & 0xc0 is
  // 0x80, while 0xc0 does not. With a negative (unspecified) interface, or one whose name cannot
  // be found, the address stays without a suffix.
  char name[IF_NAMESIZE] = {};
  if (linkLocal && interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name)) {
    out += "%";
    out += name;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> txtPairs(AvahiStringList* list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (; list; list = avahi_string_list_get_next(list)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(list, &key, &value, &size) != 0) continue;
    // The size is passed on because a value may contain zero bytes. A string without "=" has a
    // null value, so "key" and "key=" both end up with an empty one.
    pairs.emplace_back(key ? key : "", value ? std::string(value, size) : std::string());
    avahi_free(key);
    avahi_free(value);
  }
  // Avahi keeps the record's strings last to first.
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

// One browse: Avahi calls back into it from avahi_simple_poll_iterate on this thread.
class Browse {
 public:
  explicit Browse(const BrowseRequest& request) : request_(request) {}

  // Works once per object: the flags and found_ are not reset.
  Result<std::vector<DiscoveredService>> run() {
    poll_.reset(avahi_simple_poll_new());
    if (!poll_) return BrowseError::failed;
    int error = AVAHI_OK;
    client_.reset(avahi_client_new(avahi_simple_poll_get(poll_.get()), AvahiClientFlags(0),
                                   &Browse::onClient, this, &error));
    if (!client_) {
      browserLog()->debug("cannot reach the Avahi daemon: {}", avahi_strerror(error));
      return BrowseError::noDaemon;
    }
    // The client owns the browser, so the pointer is only tested, not kept.
    if (!avahi_service_browser_new(client_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                   request_.type.c_str(), nullptr, AvahiLookupFlags(0),
                                   &Browse::onBrowse, this)) {
      browserLog()->debug("cannot browse: {}", avahi_strerror(avahi_client_errno(client_.get())));
      return BrowseError::failed;
    }
    const auto deadline = SteadyClock::now() + request_.limit;
    // Avahi's "all for now" covers announcements only; resolvers started for them may still be
    // running, so both conditions must hold. A match on the requested name ends the wait early.
    while (!failure_ && !nameFound_ && !(allForNow_ && pending_ == 0)) {
      if (request_.interrupted()) return make_error_code(std::errc::interrupted);
      const auto left = deadline - SteadyClock::now();
      // Running out of time is not an error: what has been resolved so far is returned.
      if (left <= SteadyClock::duration::zero()) break;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::min<SteadyClock::duration>(left, step));
      // The cast drops fractions of a millisecond, so 0.4 ms left would become a timeout of 0 and
      // the loop would spin; adding 1 makes it sleep.
      if (avahi_simple_poll_iterate(poll_.get(), static_cast<int>(wait.count()) + 1) != 0) {
        failure_ = BrowseError::failed;
      }
    }
    client_.reset();  // before the poll it runs on
    // Unlike the time limit, a failure discards the services already found.
    if (failure_) return *failure_;
    // A service seen on several interfaces or protocols is found once for each. Sorting by name,
    // address and port puts equal ones side by side, so the loop below need only compare with the
    // last one kept.
    std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
      return std::tie(a.service.name, a.service.address, a.service.port) <
             std::tie(b.service.name, b.service.address, b.service.port);
    });
    std::vector<DiscoveredService> services;
    for (Found& found : found_) {
      const bool repeated = !services.empty() && services.back().name == found.service.name &&
                            services.back().address == found.service.address &&
                            services.back().port == found.service.port;
      if (!repeated) services.push_back(std::move(found.service));
    }
    return services;
  }

 private:
  // Which browse event a service came from: REMOVE names the same triple.
  struct Key {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct Found {
    Key key;
    DiscoveredService service;
  };

  // Avahi can call this from inside avahi_client_new, before client_ is set, hence the use of the
  // client parameter.
  static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
    if (state != AVAHI_CLIENT_FAILURE) return;
    browserLog()->debug("lost the Avahi daemon: {}", avahi_strerror(avahi_client_errno(client)));
    static_cast<Browse*>(self)->failure_ = BrowseError::noDaemon;
  }

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto& self = *static_cast<Browse*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW:
        if (avahi_service_resolver_new(self.client_.get(), interface, protocol, name, type, domain,
                                       AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Browse::onResolve,
                                       userdata)) {
          // Counted only if the resolver was created, because only then will onResolve run and
          // count it down.
          ++self.pending_;
        }
        break;
      case AVAHI_BROWSER_REMOVE: {
        const Key key{interface, protocol, name};
        // A service found on two interfaces has two entries; losing it on one removes only that
        // entry.
        std::erase_if(self.found_, [&](const Found& found) { return found.key == key; });
        break;
      }
      case AVAHI_BROWSER_ALL_FOR_NOW:
        self.allForNow_ = true;
        break;
      case AVAHI_BROWSER_FAILURE:
        browserLog()->debug(
            "browse failed: {}",
            avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
        self.failure_ = BrowseError::failed;
        break;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char*, const char*, const char* hostName, const AvahiAddress* address,
                        std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                        void* userdata) {
    auto& self = *static_cast<Browse*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND && address) {
      DiscoveredService service{name ? name : "", hostName ? hostName : "",
                                addressText(*address, interface), port, txtPairs(txt)};
      if (self.request_.name && service.name == *self.request_.name) self.nameFound_ = true;
      // Braced initializers are evaluated left to right, so the key copies the name before the
      // service is moved from.
      self.found_.push_back({Key{interface, protocol, service.name}, std::move(service)});
    }
    // A service that cannot be resolved (gone meanwhile, no answer) is left out.
    avahi_service_resolver_free(resolver);
    // The resolver was freed at its first event, found or failed, so each one is counted down
    // exactly once.
    --self.pending_;
  }

  const BrowseRequest& request_;
  // Declared before client_ so that it is destroyed after it, also on the early returns from
  // run().
  std::unique_ptr<AvahiSimplePoll, PollDeleter> poll_;
  std::unique_ptr<AvahiClient, ClientDeleter> client_;
  std::vector<Found> found_;
  std::optional<BrowseError> failure_;
  int pending_ = 0;  // resolvers still running
  bool allForNow_ = false;
  bool nameFound_ = false;
};

}  // namespace

std::error_code make_error_code(BrowseError error) {
  // Error codes compare their categories by address, so all of them must refer to this single
  // instance.
  static const BrowseCategory category;
  return {static_cast<int>(error), category};
}

Result<std::vector<DiscoveredService>> browseServices(const BrowseRequest& request) {
  return Browse(request).run();
}

}  // namespace tapdeck
