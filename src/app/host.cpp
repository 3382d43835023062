#include "app/host.hpp"

#include "app/event_log_power_actions.hpp"
#include "app/terminal_pairing_presenter.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/files/xdg_file_stores.hpp"
#include "screen/live_screen_streamer_factory.hpp"
#include "server/remote_server.hpp"
#include "server/tcp_listener.hpp"

#if TAPDECK_HAVE_AVCODEC
#include "platform/avcodec/avcodec_video_encoder.hpp"
#endif
#if TAPDECK_HAVE_LINUX_BACKEND
#include "platform/avahi/avahi_service_advertiser.hpp"
#include "platform/linux/platform.hpp"
#include "platform/freedesktop/logind_power_actions.hpp"
#endif

namespace tapdeck {
namespace {

Platform fakePlatformWithFileStores() {
  Platform platform = std::move(makeFakePlatform().platform);
  auto stores = makeXdgFileStores();
  platform.defaults = std::move(stores.defaults);
  platform.secrets = std::move(stores.secrets);
  return platform;
}

// The desktop streams the screen once its backend supplies capture, encoder and cursor.
// The fake platform's capture produces nothing by itself, so its host keeps telling phones
// that the screen is unavailable rather than announce a stream that never shows a frame.
std::unique_ptr<ScreenStreamerFactory> streamerFactory(PlatformChoice choice, Platform& platform,
                                                       SerialQueue& mainQueue) {
  if (choice == PlatformChoice::desktop && platform.capture && platform.encoders &&
      platform.cursor && platform.display) {
    return std::make_unique<LiveScreenStreamerFactory>(
        ScreenServices{*platform.capture, *platform.encoders, *platform.cursor, *platform.display,
                       mainQueue},
        platform.workspace.get(), threadQueuePerStreamer());
  }
  return std::make_unique<PlaceholderScreenStreamerFactory>();
}

}  // namespace

bool desktopPlatformBuilt() { return TAPDECK_HAVE_LINUX_BACKEND != 0; }

bool desktopReachable() {
#if TAPDECK_HAVE_LINUX_BACKEND
  return x11ServerReachable();
#else
  return false;
#endif
}

Result<std::unique_ptr<Host>> Host::start(const HostOptions& options, SerialQueue& mainQueue,
                                          int promptInput, std::ostream& promptOutput) {
  auto terminal = TerminalPairingPresenter::create(promptInput, promptOutput, mainQueue);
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
  switch (options.platform) {
    case PlatformChoice::fake:
      host->platform_ = fakePlatformWithFileStores();
      host->platform_.input = std::make_unique<FakeInputEventPoster>(host->eventLog_);
      host->advertiser_ = std::make_unique<FakeServiceAdvertiser>();
      break;
    case PlatformChoice::desktop:
#if TAPDECK_HAVE_LINUX_BACKEND
      host->platform_ = makeLinuxPlatform({.displayName = std::nullopt, .mainQueue = &mainQueue});
#if TAPDECK_HAVE_AVCODEC
      host->platform_.encoders = std::make_unique<AvcodecVideoEncoderFactory>();
#endif
      host->advertiser_ = std::make_unique<AvahiServiceAdvertiser>();
      break;
#else
      return std::make_error_code(std::errc::function_not_supported);
#endif
  }

  std::shared_ptr<EventLog> eventLog = host->eventLog_;
  std::unique_ptr<PowerActions> powerActions;
  if (options.platform == PlatformChoice::desktop) {
#if TAPDECK_HAVE_LINUX_BACKEND
    LogindPowerActions::Options powerOptions;
    powerOptions.mainQueue = &mainQueue;
    powerActions = std::make_unique<LogindPowerActions>(std::move(powerOptions));
#endif
  } else if (eventLog) {
    powerActions = std::make_unique<EventLogPowerActions>(eventLog);
  } else {
    powerActions = std::make_unique<PlaceholderPowerActions>();
  }
  RemoteServerOptions serverOptions;
  serverOptions.fixedPort = options.port;
  Platform& platform = host->platform_;
  ServiceAdvertiser& advertiser = *host->advertiser_;

  host->model_ = AppModel::create(AppModelParts{
      .platform = platform,
      .mainQueue = mainQueue,
      .makeServer =
          [&](const std::string& macID, const std::string& macName) {
            return RemoteServer::make(
                macID, macName,
                RemoteServer::Environment{mainQueue,
                                          std::make_shared<TcpListenerFactory>(host->serverQueue_),
                                          advertiser, *platform.defaults},
                serverOptions);
          },
      .streamers = streamerFactory(options.platform, platform, mainQueue),
      .powerActions = std::move(powerActions),
      .presenter = host->presenter_,
      .showWelcome = std::move(showWelcome),
  });
  return host;
}

}  // namespace tapdeck
