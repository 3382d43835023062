#include "platform/freedesktop/logind_power_actions.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "platform/freedesktop/glib_loop_thread.hpp"

namespace tapdeck {
namespace {

constexpr const char* logindName = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";
constexpr const char* logindManager = "org.freedesktop.login1.Manager";

// The desktops' session managers, asked in this order; each logs out without a confirmation
// dialog and lets applications save their work.
struct SessionManager {
  const char* name;
  const char* path;
  const char* interface;
  const char* method;
  GVariant* (*arguments)();
};
const SessionManager sessionManagers[] = {
    // Mode 1: no confirmation (2 would also override applications that inhibit).
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager", "Logout",
     [] { return g_variant_new("(u)", 1u); }},
    {"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout",
     []() -> GVariant* { return nullptr; }},
    // Older Plasma: confirm 0 (no), type 0 (log out only), mode 0 (default).
    {"org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface", "logout",
     [] { return g_variant_new("(iii)", 0, 0, 0); }},
    // show_dialog false, allow_save true.
    {"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager", "Logout",
     [] { return g_variant_new("(bb)", FALSE, TRUE); }},
};

using Variant = std::shared_ptr<GVariant>;

// Takes ownership of value, sinking a floating reference; null stays null.
Variant adopt(GVariant* value) {
  if (value == nullptr) return nullptr;
  return Variant(g_variant_ref_sink(value), g_variant_unref);
}

}  // namespace

// Everything but the constructor and destructor runs on the loop thread, so the members
// need no lock.
class LogindPowerActions::Engine {
 public:
  explicit Engine(Options options)
      : options_(std::move(options)),
        sessionId_(std::getenv("XDG_SESSION_ID") ? std::getenv("XDG_SESSION_ID") : ""),
        cancellable_(g_cancellable_new()),
        loop_(std::make_unique<GlibLoopThread>("td-power")) {}

  ~Engine() {
    // Cancels what is in flight and waits for its callbacks (prompt after a cancel), so that
    // none is left with a pointer to this engine; then the loop thread ends.
    std::promise<void> settled;
    loop_->post([this, &settled] {
      stopping_ = true;
      onSettled_ = [&settled] { settled.set_value(); };
      g_cancellable_cancel(cancellable_);
      for (auto& link : buses_) {
        if (link.attempt != nullptr) g_cancellable_cancel(link.attempt);
      }
      checkSettled();
    });
    settled.get_future().wait();
    loop_.reset();
    g_object_unref(cancellable_);
  }

  void post(DesktopPowerAction action) {
    loop_->post([this, action] { run(action); });
  }

 private:
  enum class Bus { system, session };
  using Done = std::function<void(const std::string& failure)>;
  using Reply = std::function<void(GVariant* reply, const std::string& failure)>;
  using Connected = std::function<void(GDBusConnection* connection, const std::string& failure)>;

  struct BusLink {
    GDBusConnection* connection = nullptr;
    GCancellable* attempt = nullptr;  // while connecting
    GSource* deadline = nullptr;      // while connecting
    bool timedOut = false;
    std::vector<Connected> waiting;
  };

  // One asynchronous GIO operation in flight; its callback finishes it on the loop thread.
  struct Pending {
    Engine* engine;
    std::function<void(GObject*, GAsyncResult*)> finish;
  };

  GAsyncReadyCallback started() {
    ++inFlight_;
    return [](GObject* source, GAsyncResult* result, gpointer data) {
      std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
      Engine& engine = *pending->engine;
      pending->finish(source, result);
      --engine.inFlight_;
      engine.checkSettled();
    };
  }

  void checkSettled() {
    if (!stopping_ || inFlight_ != 0 || !onSettled_) return;
    for (auto& link : buses_) {
      if (link.connection != nullptr) g_object_unref(link.connection);
      link.connection = nullptr;
    }
    std::exchange(onSettled_, nullptr)();
  }

  void run(DesktopPowerAction action) {
    Done done = [this, action](const std::string& failure) { report(action, failure); };
    switch (action) {
      case DesktopPowerAction::lock:
        withSession([this, done](const std::string& id, const std::string& failure) {
          if (!failure.empty()) return done(failure);
          logind("LockSession", g_variant_new("(s)", id.c_str()), done);
        });
        return;
      case DesktopPowerAction::sleep:
        return logind("Suspend", g_variant_new("(b)", FALSE), done);
      case DesktopPowerAction::restart:
        return logind("Reboot", g_variant_new("(b)", FALSE), done);
      case DesktopPowerAction::shutDown:
        return logind("PowerOff", g_variant_new("(b)", FALSE), done);
      case DesktopPowerAction::logOut:
        return logOut(done);
      case DesktopPowerAction::displaySleep:
        return done(options_.display != nullptr ? options_.display->blankNow()
                                                : "this session has no means to blank the display");
    }
  }

  void report(DesktopPowerAction action, const std::string& failure) {
    if (stopping_) return;
    auto tell = [onOutcome = options_.onOutcome, outcome = Outcome{action, failure}] {
      auto log = logger("services");
      if (outcome.failure.empty()) {
        log->debug("power action {} delivered", nameOf(outcome.action));
      } else {
        log->warn("power action {} failed: {}", nameOf(outcome.action), outcome.failure);
      }
      if (onOutcome) onOutcome(outcome);
    };
    if (options_.mainQueue != nullptr) {
      options_.mainQueue->post(std::move(tell));
    } else {
      tell();
    }
  }

  void logind(const char* method, GVariant* arguments, const Done& done) {
    call(Bus::system, logindName, logindPath, logindManager, method, arguments, nullptr,
         [done](GVariant*, const std::string& failure) { done(failure); });
  }

  // This session's id: $XDG_SESSION_ID, else the Id of the session logind names for our pid.
  void withSession(std::function<void(const std::string& id, const std::string& failure)> then) {
    if (!sessionId_.empty()) return then(sessionId_, "");
    call(Bus::system, logindName, logindPath, logindManager, "GetSessionByPID",
         g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)",
         [this, then](GVariant* reply, const std::string& failure) {
           if (!failure.empty()) return then("", failure);
           const gchar* path = nullptr;
           g_variant_get(reply, "(&o)", &path);
           call(Bus::system, logindName, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.login1.Session", "Id"), "(v)",
                [then](GVariant* reply, const std::string& failure) {
                  if (!failure.empty()) return then("", failure);
                  GVariant* value = nullptr;
                  g_variant_get(reply, "(v)", &value);
                  Variant owned = adopt(value);
                  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    return then("", "the session's Id is not a string");
                  }
                  then(g_variant_get_string(value, nullptr), "");
                });
         });
  }

  // Through the first session manager on the session bus; without one (or without a session
  // bus) logind ends the session.
  void logOut(const Done& done) {
    auto terminate = [this, done] {
      withSession([this, done](const std::string& id, const std::string& failure) {
        if (!failure.empty()) return done(failure);
        logind("TerminateSession", g_variant_new("(s)", id.c_str()), done);
      });
    };
    call(Bus::session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
         "ListNames", nullptr, "(as)",
         [this, done, terminate](GVariant* reply, const std::string& failure) {
           if (!failure.empty()) {
             logger("services")
                 ->debug("no session bus for logging out ({}); asking logind", failure);
             return terminate();
           }
           const gchar** names = nullptr;
           g_variant_get(reply, "(^a&s)", &names);
           const SessionManager* found = nullptr;
           for (const auto& manager : sessionManagers) {
             for (auto** name = names; found == nullptr && *name != nullptr; ++name) {
               if (std::string_view(*name) == manager.name) found = &manager;
             }
             if (found != nullptr) break;
           }
           g_free(names);
           if (found == nullptr) return terminate();
           call(Bus::session, found->name, found->path, found->interface, found->method,
                found->arguments(), nullptr,
                [done](GVariant*, const std::string& failure) { done(failure); });
         });
  }

  // A D-Bus method call bounded by the timeout; then gets the reply (null on failure) or a
  // failure naming the method and the D-Bus error.
  void call(Bus bus, const char* destination, const char* path, const char* interface,
            const char* method, GVariant* arguments, const char* replyType, Reply then) {
    withBus(bus, [this, destination = std::string(destination), path = std::string(path),
                  interface = std::string(interface), method = std::string(method),
                  arguments = adopt(arguments), replyType = std::string(replyType ? replyType : ""),
                  then](GDBusConnection* connection, const std::string& failure) {
      if (connection == nullptr) return then(nullptr, failure);
      auto* pending = new Pending{this, [then, method](GObject* source, GAsyncResult* result) {
                                    GError* error = nullptr;
                                    Variant reply = adopt(g_dbus_connection_call_finish(
                                        G_DBUS_CONNECTION(source), result, &error));
                                    if (!reply) {
                                      const std::string text = method + ": " + error->message;
                                      g_error_free(error);
                                      return then(nullptr, text);
                                    }
                                    then(reply.get(), "");
                                  }};
      g_dbus_connection_call(connection, destination.c_str(), path.c_str(), interface.c_str(),
                             method.c_str(), arguments.get(),
                             replyType.empty() ? nullptr : G_VARIANT_TYPE(replyType.c_str()),
                             G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options_.timeout.count()),
                             cancellable_, started(), pending);
    });
  }

  // Our own connection to the bus, made on first use and again after the bus closed it.
  void withBus(Bus which, Connected then) {
    if (stopping_) return then(nullptr, "shutting down");
    BusLink& link = buses_[static_cast<int>(which)];
    if (link.connection != nullptr && g_dbus_connection_is_closed(link.connection)) {
      g_object_unref(link.connection);
      link.connection = nullptr;
    }
    if (link.connection != nullptr) return then(link.connection, "");
    link.waiting.push_back(std::move(then));
    if (link.attempt != nullptr) return;

    const bool system = which == Bus::system;
    const char* busName = system ? "the system bus" : "the session bus";
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(
        system ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, cancellable_, &error);
    if (address == nullptr) {
      const std::string text = std::string(busName) + ": " + error->message;
      g_error_free(error);
      return connected(link, nullptr, text);
    }
    // A bus that accepts and then never answers is given up after the timeout.
    link.attempt = g_cancellable_new();
    link.timedOut = false;
    link.deadline = g_timeout_source_new(static_cast<guint>(options_.timeout.count()));
    g_source_set_callback(
        link.deadline,
        [](gpointer data) -> gboolean {
          auto* link = static_cast<BusLink*>(data);
          link->timedOut = true;
          g_cancellable_cancel(link->attempt);
          return G_SOURCE_REMOVE;
        },
        &link, nullptr);
    g_source_attach(link.deadline, loop_->context());
    auto* pending = new Pending{
        this, [this, &link, busName](GObject*, GAsyncResult* result) {
          GError* error = nullptr;
          GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
          std::string text;
          if (connection == nullptr) {
            text = std::string(busName) + ": " +
                   (link.timedOut ? std::string("no answer in time") : error->message);
            g_error_free(error);
          }
          connected(link, connection, text);
        }};
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, link.attempt, started(), pending);
    g_free(address);
  }

  void connected(BusLink& link, GDBusConnection* connection, const std::string& failure) {
    if (link.deadline != nullptr) {
      g_source_destroy(link.deadline);
      g_source_unref(link.deadline);
      link.deadline = nullptr;
    }
    if (link.attempt != nullptr) g_object_unref(link.attempt);
    link.attempt = nullptr;
    link.connection = connection;
    for (auto& then : std::exchange(link.waiting, {})) then(link.connection, failure);
  }

  const Options options_;
  const std::string sessionId_;
  GCancellable* const cancellable_;
  BusLink buses_[2];
  int inFlight_ = 0;
  bool stopping_ = false;
  std::function<void()> onSettled_;
  // Last: the loop thread ends before anything it uses goes.
  std::unique_ptr<GlibLoopThread> loop_;
};

LogindPowerActions::LogindPowerActions(Options options)
    : engine_(std::make_unique<Engine>(std::move(options))) {}

LogindPowerActions::~LogindPowerActions() = default;

void LogindPowerActions::perform(DesktopPowerAction action) { engine_->post(action); }

}  // namespace tapdeck
