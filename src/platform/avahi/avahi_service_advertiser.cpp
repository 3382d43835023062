#include "platform/avahi/avahi_service_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/thread_name.hpp"

namespace tapdeck {

namespace {

std::shared_ptr<spdlog::logger> advertiserLog() { return logger("dnssd"); }

// Holding Avahi's event-loop lock, the only way other threads may touch Avahi objects.
class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

struct StringListDeleter {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
using StringList = std::unique_ptr<AvahiStringList, StringListDeleter>;

StringList makeTxt(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Avahi prepends, so adding in reverse keeps the record in the caller's order.
  AvahiStringList* list = nullptr;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
  }
  return StringList(list);
}

std::string alternativeName(const std::string& name) {
  char* next = avahi_alternative_service_name(name.c_str());
  std::string result = next ? next : name + " #2";
  avahi_free(next);
  return result;
}

// Conflicts with our own daemon's names resolve at once; this only bounds a pathological loop.
constexpr int maxLocalRenames = 100;

}  // namespace

// Everything below the public methods runs on Avahi's event-loop thread, which holds the
// poll lock while it dispatches; the public methods take that lock.
class AvahiServiceAdvertiser::Engine {
 public:
  explicit Engine(Duration retryDelay) : retryDelay_(retryDelay) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return;
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timer_ = api->timeout_new(api, nullptr, &Engine::onTimer, this);
    // Avahi starts the loop's thread itself; the first thing it runs names it. Any time in
    // the past is due at once.
    const timeval past{};
    AvahiTimeout* naming = api->timeout_new(
        api, &past,
        [](AvahiTimeout* self, void* poll) {
          nameThisThread("td-avahi");
          static_cast<const AvahiPoll*>(poll)->timeout_free(self);
        },
        const_cast<AvahiPoll*>(api));
    if (!timer_ || !naming || avahi_threaded_poll_start(poll_) < 0) {
      if (timer_) api->timeout_free(timer_);
      if (naming) api->timeout_free(naming);
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
      timer_ = nullptr;
    }
  }

  ~Engine() {
    current_->fetch_add(1);  // whatever is still queued for a handler is now stale
    if (!poll_) return;
    avahi_threaded_poll_stop(poll_);          // joins the thread: no callback runs after this
    if (client_) avahi_client_free(client_);  // also frees the group; the daemon drops it
    avahi_threaded_poll_get(poll_)->timeout_free(timer_);
    avahi_threaded_poll_free(poll_);
  }

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void publish(const ServiceDescription& service, SerialQueue& queue, Handlers handlers) {
    if (!poll_) {
      // Without an event loop nothing can ever be published; say so the same way.
      const auto generation = current_->fetch_add(1) + 1;
      deliver(queue, generation, std::move(handlers.onFailure),
              "cannot start the Avahi event loop");
      return;
    }
    PollLock lock(poll_);
    const auto generation = current_->fetch_add(1) + 1;
    publication_ = Publication{service, &queue, std::move(handlers), generation, service.name};
    registered_ = false;
    failureReported_ = false;
    armTimer(Duration::zero());
  }

  void withdraw() {
    if (!poll_) {
      current_->fetch_add(1);
      return;
    }
    PollLock lock(poll_);
    current_->fetch_add(1);
    publication_.reset();
    registered_ = false;
    armTimer(Duration::zero());
  }

 private:
  struct Publication {
    ServiceDescription service;
    SerialQueue* queue;
    Handlers handlers;
    std::uint64_t generation;
    std::string name;  // the name in use: the requested one, or an alternative after conflicts
  };

  static void onTimer(AvahiTimeout*, void* self) { static_cast<Engine*>(self)->reconcile(); }

  static void onClientState(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<Engine*>(self)->clientChanged(client, state);
  }

  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<Engine*>(self)->groupChanged(group, state);
  }

  // Brings Avahi in line with publication_: replaces a failed client, connects when needed,
  // drops a stale registration and registers the current one.
  void reconcile() {
    if (clientFailed_) {
      avahi_client_free(client_);
      client_ = nullptr;
      group_ = nullptr;
      clientFailed_ = false;
    }
    if (!registered_ && group_) {
      // A fresh group per publication: late signals about the old one find no group.
      avahi_entry_group_free(group_);
      group_ = nullptr;
    }
    if (!publication_) return;
    if (!client_) {
      connect();
      return;  // the client's state callback registers once the daemon runs
    }
    switch (avahi_client_get_state(client_)) {
      case AVAHI_CLIENT_S_RUNNING:
        if (!registered_) registerService(client_);
        break;
      case AVAHI_CLIENT_CONNECTING:
        // Still no daemon: a publication made meanwhile learns that too.
        fail(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        break;
      default:
        break;  // the state callback takes it from here
    }
  }

  void connect() {
    int error = AVAHI_OK;
    // No-fail mode: with the bus up but no daemon, the client waits for the daemon to appear
    // instead of failing, and registration resumes by itself.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                           &Engine::onClientState, this, &error);
    if (!client) {
      fail(avahi_strerror(error));  // typically no system bus at all
      armTimer(retryDelay_);
      return;
    }
    client_ = client;
  }

  void clientChanged(AvahiClient* client, AvahiClientState state) {
    client_ = client;  // the first callbacks arrive before avahi_client_new() returns
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        if (publication_ && !registered_) registerService(client);
        break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION:
        // The daemon is (re)establishing its host name; records wait until it runs again.
        if (group_) avahi_entry_group_reset(group_);
        registered_ = false;
        break;
      case AVAHI_CLIENT_CONNECTING:
        fail(avahi_strerror(AVAHI_ERR_NO_DAEMON));
        break;
      case AVAHI_CLIENT_FAILURE:
        // Freed and replaced from the timer, never inside its own callback.
        fail(avahi_strerror(avahi_client_errno(client)));
        clientFailed_ = true;
        registered_ = false;
        armTimer(retryDelay_);
        break;
    }
  }

  void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    if (group != group_ || !publication_) return;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        established();
        break;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host on the link uses the name.
        rename();
        registerService(avahi_entry_group_get_client(group));
        break;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        fail(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  void registerService(AvahiClient* client) {
    if (!group_) {
      group_ = avahi_entry_group_new(client, &Engine::onGroupState, this);
      if (!group_) {
        fail(avahi_strerror(avahi_client_errno(client)));
        return;
      }
    } else {
      avahi_entry_group_reset(group_);
    }
    const ServiceDescription& service = publication_->service;
    const StringList txt = makeTxt(service.txt);
    int result = AVAHI_OK;
    for (int attempt = 0; attempt <= maxLocalRenames; ++attempt) {
      // Default interfaces, protocols and domain; the daemon's own host name.
      result = avahi_entry_group_add_service_strlst(
          group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
          publication_->name.c_str(), service.type.c_str(), nullptr, nullptr, service.port,
          txt.get());
      if (result != AVAHI_ERR_COLLISION) break;
      rename();  // a name this daemon already publishes
    }
    if (result == AVAHI_OK) result = avahi_entry_group_commit(group_);
    if (result < 0) {
      fail(avahi_strerror(result));
      return;
    }
    registered_ = true;
  }

  void rename() {
    std::string next = alternativeName(publication_->name);
    advertiserLog()->info("service name \"{}\" is taken; trying \"{}\"", publication_->name, next);
    publication_->name = std::move(next);
  }

  void established() {
    failureReported_ = false;  // the next failure is a new one
    advertiserLog()->info("published \"{}\" ({}, port {})", publication_->name,
                          publication_->service.type, publication_->service.port);
    deliver(*publication_->queue, publication_->generation, publication_->handlers.onEstablished,
            publication_->name);
  }

  void fail(const std::string& text) {
    if (!publication_ || failureReported_) return;
    failureReported_ = true;
    advertiserLog()->warn("cannot publish \"{}\": {}", publication_->name, text);
    deliver(*publication_->queue, publication_->generation, publication_->handlers.onFailure, text);
  }

  // Hands handler(argument) to queue, to run only if the publication is still current then.
  template <class Handler>
  void deliver(SerialQueue& queue, std::uint64_t generation, Handler handler,
               std::string argument) {
    if (!handler) return;
    queue.post([current = current_, generation, handler = std::move(handler),
                argument = std::move(argument)] {
      if (current->load() == generation) handler(argument);
    });
  }

  void armTimer(Duration delay) {
    timeval when{};  // zero means "at once" to Avahi's loop
    if (delay > Duration::zero()) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
      avahi_elapse_time(&when, static_cast<unsigned>(std::max<std::int64_t>(ms, 1)), 0);
    }
    avahi_threaded_poll_get(poll_)->timeout_update(timer_, &when);
  }

  const Duration retryDelay_;
  // Shared with queued deliveries, which may outlive the engine.
  const std::shared_ptr<std::atomic<std::uint64_t>> current_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiTimeout* timer_ = nullptr;
  // Guarded by the poll lock:
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::optional<Publication> publication_;
  bool clientFailed_ = false;     // client_ is dead and must be replaced
  bool registered_ = false;       // group_ holds publication_ (committed)
  bool failureReported_ = false;  // the current failure has been reported
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser(Duration retryDelay)
    : engine_(std::make_unique<Engine>(retryDelay)) {}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() = default;

void AvahiServiceAdvertiser::publish(const ServiceDescription& service, SerialQueue& queue,
                                     Handlers handlers) {
  engine_->publish(service, queue, std::move(handlers));
}

void AvahiServiceAdvertiser::withdraw() { engine_->withdraw(); }

}  // namespace tapdeck
