#include "app/windows/windowed_host.hpp"

#include <unistd.h>
#include <QApplication>
#include <asio/signal_set.hpp>
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "app/windows/app_icons.hpp"
#include "app/windows/desktop_shell.hpp"
#include "app/windows/pairing_alert.hpp"
#include "app/windows/qt_main_queue.hpp"
#include "app/windows/translations.hpp"
#include "core/asio_queue.hpp"
#include "core/log.hpp"
#include "core/timing_probe.hpp"

namespace tapdeck {
namespace {

// Qt's X11 connection ends the process with exit() when the server goes away, from inside
// its loop, while our threads still run. Static destructors racing those threads would be
// the crash; the stores are already whole on disk (every write is atomic), so leave at once.
std::atomic<bool> insideLoop{false};

void leaveWithoutTeardown() {
  if (!insideLoop.load()) return;
  constexpr char message[] = "tapdeck: the connection to the display was lost; stopping\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
  std::_Exit(1);
}

// The instance socket and the signals, answered on a thread of their own: Qt owns the main
// thread. Handed to that thread's queue to be destroyed there.
struct Listeners {
  std::unique_ptr<InstanceServer> instance;
  std::unique_ptr<asio::signal_set> signalWatch;
};

}  // namespace

int runWindowed(const char* programName, const HostOptions& options,
                const std::optional<InstancePaths>& instance) {
  auto log = logger("app");
  // Qt sees none of our options.
  static int qtArgc = 1;
  static char* qtArgv[] = {const_cast<char*>(programName), nullptr};
  QApplication application(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Tapdeck"));
  QApplication::setDesktopFileName(QStringLiteral("tapdeck"));
  // Closing the welcome window hides it; only Quit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  installTranslations(application);
  setUpIconTheme();
  QApplication::setWindowIcon(applicationIcon());

  QtMainQueue mainQueue;
  std::unique_ptr<DesktopShell> shell;
  auto showWelcome = [&shell] {
    if (shell) shell->showWelcome();
  };

  AsioQueue listenerQueue("td-instance");
  auto listeners = std::make_shared<Listeners>();
  if (instance) {
    auto server = InstanceServer::start(listenerQueue.context(), instance->socket,
                                        InstanceMode::windowed, [&mainQueue, showWelcome, log] {
                                          log->info("asked to show the welcome window");
                                          mainQueue.post(showWelcome);
                                        });
    if (server) {
      listeners->instance = std::move(*server);
    } else {
      log->warn("cannot listen on {}: {}; a second start cannot reach this host",
                instance->socket.string(), server.error().message());
    }
  }
  listeners->signalWatch =
      std::make_unique<asio::signal_set>(listenerQueue.context(), SIGINT, SIGTERM);
  listeners->signalWatch->async_wait([&mainQueue, log](const std::error_code& error, int signal) {
    if (error) return;
    log->info("stopping on {}", signal == SIGINT ? "SIGINT" : "SIGTERM");
    mainQueue.post([] { QCoreApplication::quit(); });
  });

  auto host = Host::start(options, mainQueue, std::make_shared<PairingAlert>(mainQueue.clock()),
                          showWelcome);
  if (!host) {
    log->error("cannot start: {}", host.error().message());
    listenerQueue.post([listeners = std::move(listeners)] {});
    return 1;
  }
  shell = std::make_unique<DesktopShell>(
      (*host)->model(), DesktopShell::Actions{.quit = [] { QCoreApplication::quit(); }});
  log->info("started on the {} platform with windows",
            options.platform == PlatformChoice::fake ? "fake" : "linux");

  std::atexit(leaveWithoutTeardown);
  insideLoop = true;
  const int status = QApplication::exec();
  insideLoop = false;

  // As headless: reports already handed to the main queue still count (a completed pairing
  // must be stored), within a bound.
  constexpr Duration drainTime = seconds(2.0);
  if (!mainQueue.drain(mainQueue.clock().now() + drainTime)) {
    log->warn("work still queued after {} s was dropped",
              std::chrono::duration<double>(drainTime).count());
  }
  shell.reset();
  host->reset();
  listenerQueue.post([listeners = std::move(listeners)] {});
  timing::write();
  log->info("stopped");
  return status;
}

}  // namespace tapdeck
