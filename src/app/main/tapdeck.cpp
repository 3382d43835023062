#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app/host.hpp"
#include "app/single_instance.hpp"
#include "core/asio_queue.hpp"
#include "core/log.hpp"
#include "core/timing_probe.hpp"
#include "platform/files/xdg_paths.hpp"

#if TAPDECK_HAVE_WINDOWS
#include "app/windows/windowed_host.hpp"
#endif

namespace {

using tapdeck::PlatformChoice;

PlatformChoice defaultPlatform(spdlog::logger& log) {
  if (!tapdeck::desktopPlatformBuilt()) {
    log.warn(
        "this build has no linux backend: using the fake platform. Nothing on this computer is "
        "controlled and the service is not published.");
    return PlatformChoice::fake;
  }
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0' && tapdeck::desktopReachable()) {
    return PlatformChoice::desktop;
  }
  log.warn(
      "no X server answers at DISPLAY={}: using the fake platform. Nothing on this computer "
      "is controlled and the service is not published; use --platform linux on a desktop.",
      display != nullptr ? display : "(unset)");
  return PlatformChoice::fake;
}

// tapdeck --answer-pairing: 0 once an answer was given, 1 when there was nothing to answer.
int answerPairing() {
  const auto configDirectory = tapdeck::XdgPaths::fromEnvironment().configHome / "tapdeck";
  auto paths = tapdeck::InstancePaths::forConfiguration(configDirectory);
  if (!paths) {
    std::cerr << "tapdeck: " << paths.error().message() << "\n";
    return 1;
  }
  constexpr std::chrono::seconds patience{5};
  auto outcome = tapdeck::answerPairing(*paths, std::cin, std::cout, patience);
  if (!outcome) {
    std::cerr << "tapdeck: no host answers for " << configDirectory.string() << ": "
              << outcome.error().message() << "\n";
    return 1;
  }
  switch (*outcome) {
    case tapdeck::PairingAnswerOutcome::noQuestion:
      std::cout << "No pairing question is waiting." << std::endl;
      return 1;
    case tapdeck::PairingAnswerOutcome::allowed:
      std::cout << "Allowed." << std::endl;
      return 0;
    case tapdeck::PairingAnswerOutcome::declined:
      std::cout << "Not allowed." << std::endl;
      return 0;
    case tapdeck::PairingAnswerOutcome::withdrawn:
      std::cout << "The question was withdrawn before the answer arrived." << std::endl;
      return 1;
  }
  return 1;
}

// Whether Qt has somewhere to show windows: an X server that answers, a Wayland display, or a
// platform chosen explicitly (offscreen, for screenshots).
bool windowsCanShow() {
  if (!TAPDECK_HAVE_WINDOWS) return false;
  for (const char* variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  return !tapdeck::desktopPlatformBuilt() || tapdeck::desktopReachable();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "tapdeck: the host that a paired phone on the same network uses as trackpad, keyboard, "
      "media remote, app launcher and power switch, and through which it watches the screen."};
  bool headless = false;
  std::optional<std::uint16_t> port;
  std::optional<std::string> platformName;
  std::optional<std::string> eventLog;
  bool verbose = false;
  bool answerPairingQuestion = false;
  cli.add_flag("--headless", headless, "No windows; pairing questions are asked on the terminal");
  cli.add_flag("--answer-pairing", answerPairingQuestion,
               "Show the running host's open pairing question and answer it from this terminal "
               "(for a host without one, such as a service)");
  cli.add_option("--port", port, "Fixed TCP port to listen on (default: the system picks)")
      ->option_text("N");
  cli.add_option("--platform", platformName,
                 "fake or linux (default: linux when $DISPLAY names a reachable X server)")
      ->check(CLI::IsMember({"fake", "linux"}));
  cli.add_option("--event-log", eventLog,
                 "Fake platform: write every posted input event as one JSON line to FILE")
      ->option_text("FILE");
  cli.add_flag("-v,--verbose", verbose, "Debug logging");
  CLI11_PARSE(cli, argc, argv);

  if (verbose) tapdeck::setLogLevel(spdlog::level::debug);
  auto log = tapdeck::logger("app");
  if (answerPairingQuestion) return answerPairing();

  tapdeck::HostOptions options;
  options.port = port;
  if (platformName) {
    options.platform = *platformName == "fake" ? PlatformChoice::fake : PlatformChoice::desktop;
    if (options.platform == PlatformChoice::desktop && !tapdeck::desktopPlatformBuilt()) {
      std::cerr << "tapdeck: this build has no linux backend (it was configured without the "
                   "X11 and Avahi libraries); use --platform fake\n";
      return 2;
    }
  } else {
    options.platform = defaultPlatform(*log);
  }
  if (eventLog) {
    if (options.platform != PlatformChoice::fake) {
      std::cerr << "tapdeck: --event-log records the fake platform's events; use it with "
                   "--platform fake\n";
      return 2;
    }
    options.eventLog = *eventLog;
  }
  // Writes to a closed pipe (the terminal prompt's output) must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const bool windowed = !headless && windowsCanShow();
  if (!headless && !windowed) {
    log->warn(TAPDECK_HAVE_WINDOWS
                  ? "no display to show the windows on: running headless"
                  : "this build has no windows (it was configured without Qt 6): running headless");
  }

  // One host per configuration: a second one would answer the same phones from the same
  // settings. Without a place for the lock the host still runs (its files lock themselves).
  const auto mode = windowed ? tapdeck::InstanceMode::windowed : tapdeck::InstanceMode::headless;
  const auto configDirectory = tapdeck::XdgPaths::fromEnvironment().configHome / "tapdeck";
  auto instancePaths = tapdeck::InstancePaths::forConfiguration(configDirectory);
  std::optional<tapdeck::FileLock> instanceLock;
  if (instancePaths) {
    auto claim = tapdeck::claimInstance(*instancePaths);
    if (!claim) {
      log->warn("cannot lock {}: {}; not checking for another host",
                instancePaths->lockFile.string(), claim.error().message());
    } else if (claim->lock) {
      instanceLock = std::move(claim->lock);
    } else {
      const std::string pid =
          claim->runningPid != 0 ? std::to_string(claim->runningPid) : std::string("unknown");
      if (mode == tapdeck::InstanceMode::windowed) {
        constexpr std::chrono::seconds patience{5};
        auto answer = tapdeck::askToShowWelcome(*instancePaths, patience);
        if (answer && *answer == tapdeck::ShowWelcomeAnswer::shown) {
          log->info("a host already runs for {} (pid {}); asked it to show its welcome window",
                    configDirectory.string(), pid);
          return 0;
        }
        if (!answer) log->debug("the running host did not answer: {}", answer.error().message());
      }
      std::cerr << "tapdeck: a host already runs for this configuration ("
                << configDirectory.string() << ") with pid " << pid << "\n";
      return 1;
    }
  } else {
    log->warn("no place for the lock that keeps a second host from starting: {}",
              instancePaths.error().message());
  }
#if TAPDECK_HAVE_WINDOWS
  if (windowed) {
    return tapdeck::runWindowed(
        argv[0], options,
        instanceLock ? instancePaths.value() : std::optional<tapdeck::InstancePaths>());
  }
#endif

  tapdeck::AsioQueue mainQueue("main", tapdeck::AsioQueue::Threading::callerThread);
  // Caught from here on, before anything says that the host has started: a signal that comes
  // early stops it once its loop runs, as cleanly as a late one.
  asio::signal_set signals(mainQueue.context(), SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& error, int signal) {
    if (error) return;
    log->info("stopping on {}", signal == SIGINT ? "SIGINT" : "SIGTERM");
    mainQueue.stop();
  });

  // Declared after the main queue, whose context it listens on, so that it goes first.
  std::unique_ptr<tapdeck::InstanceServer> instanceServer;
  if (instanceLock) {
    // Headless: a second start is told so and exits; there is no window to show.
    auto server =
        tapdeck::InstanceServer::start(mainQueue.context(), instancePaths->socket, mode, [] {});
    if (server) {
      instanceServer = std::move(*server);
    } else {
      log->warn("cannot listen on {}: {}; a second start cannot reach this host",
                instancePaths->socket.string(), server.error().message());
    }
  }
  auto host = tapdeck::Host::start(options, mainQueue, STDIN_FILENO, std::cout);
  if (!host) {
    log->error("cannot start: {}{}", eventLog ? "event log " + *eventLog + ": " : "",
               host.error().message());
    return 1;
  }
  if (instanceServer) instanceServer->setPairingDesk((*host)->pairingDesk());
  log->info("started on the {} platform",
            options.platform == PlatformChoice::fake ? "fake" : "linux");

  mainQueue.run();
  // Reports already handed to the main queue still count: a pairing the phone has completed
  // must be stored, or the phone believes it is paired with a host that forgot it. Bounded,
  // so that a host kept busy still stops.
  constexpr tapdeck::Duration drainTime = tapdeck::seconds(2.0);
  if (!mainQueue.drain(mainQueue.clock().now() + drainTime)) {
    log->warn("work still queued after {} s was dropped",
              std::chrono::duration<double>(drainTime).count());
  }
  host->reset();
  tapdeck::timing::write();
  log->info("stopped");
  return 0;
}
