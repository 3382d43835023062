/*
 * Builds a running host in dependency order. Both public overloads end in startWith, which opens
 * the event log if one is asked for, makes the platform with it, then creates the model, whose
 * start-up calls back for the server. Each step uses what earlier ones stored in the Host, so a
 * failure simply returns and the partly built Host releases what it holds.
 */
#include "app/host.hpp"

#include "app/terminal_pairing_presenter.hpp"
#include "screen/live_screen_streamer_factory.hpp"
#include "server/remote_server.hpp"
#include "server/tcp_listener.hpp"

namespace tapdeck {
namespace {

// The screen streams where the platform supplies capture, encoder, cursor and display;
// elsewhere every request for it is answered as unavailable.
std::unique_ptr<ScreenStreamerFactory> streamerFactory(Platform& platform, SerialQueue& mainQueue) {
  // All four are dereferenced below, so one missing service selects the placeholder. The workspace
  // takes no part in the test and stays owned by the platform.
  if (platform.capture && platform.encoders && platform.cursor && platform.display) {
    return std::make_unique<LiveScreenStreamerFactory>(
        ScreenServices{*platform.capture, *platform.encoders, *platform.cursor, *platform.display,
                       mainQueue},
        platform.workspace.get(), threadQueuePerStreamer());
  }
  return std::make_unique<PlaceholderScreenStreamerFactory>();
}

}  // namespace

Result<std::unique_ptr<Host>> Host::start(const HostOptions& options, SerialQueue& mainQueue,
                                          int promptInput, std::ostream& promptOutput) {
  auto terminal = TerminalPairingPresenter::create(promptInput, promptOutput, mainQueue);
  // Taken before terminal is moved from. It adds no ownership: presenter_ keeps the terminal
  // prompt alive.
  std::weak_ptr<PairingDesk> desk = terminal;
  return startWith(options, mainQueue, std::move(terminal), std::move(desk), {});
}

Result<std::unique_ptr<Host>> Host::start(const HostOptions& options, SerialQueue& mainQueue,
                                          std::shared_ptr<PairingPresenter> presenter,
                                          std::function<void()> showWelcome) {
  return startWith(options, mainQueue, std::move(presenter), {}, std::move(showWelcome));
}

Result<std::unique_ptr<Host>> Host::startWith(const HostOptions& options, SerialQueue& mainQueue,
                                              std::shared_ptr<PairingPresenter> presenter,
                                              std::weak_ptr<PairingDesk> desk,
                                              std::function<void()> showWelcome) {
  std::unique_ptr<Host> host(new Host());
  host->presenter_ = std::move(presenter);
  host->desk_ = std::move(desk);
  if (options.eventLog) {
    auto log = EventLog::open(*options.eventLog);
    if (!log) return log.error();
    host->eventLog_ = std::move(*log);
  }
  // Without an event log option, eventLog_ is still null here.
  auto chosen = makePlatform(options.platform, mainQueue, host->eventLog_);
  if (!chosen) return chosen.error();
  host->platform_ = std::move(*chosen);

  RemoteServerOptions serverOptions;
  serverOptions.fixedPort = options.port;
  // Refers to the platform in its final place in the heap-allocated Host, since the model keeps
  // this reference after startWith returns.
  Platform& platform = host->platform_;
  ServiceAdvertiser& advertiser = *platform.advertiser;

  host->model_ = AppModel::create(AppModelParts{
      .platform = platform,
      .mainQueue = mainQueue,
      .makeServer =
          [&](const std::string& macID, const std::string& macName) {
            // The captured references, serverOptions among them, are valid only because the
            // factory runs inside create; a later call would reach locals that are gone.
            return RemoteServer::make(
                macID, macName,
                RemoteServer::Environment{mainQueue,
                                          std::make_shared<TcpListenerFactory>(host->serverQueue_),
                                          advertiser, *platform.defaults},
                serverOptions);
          },
      .streamers = streamerFactory(platform, mainQueue),
      .presenter = host->presenter_,
      .showWelcome = std::move(showWelcome),
  });
  return host;
}

}  // namespace tapdeck
