#include "app/host.hpp"

#include "app/event_log_power_actions.hpp"
#include "app/terminal_pairing_presenter.hpp"
#include "input/event_log_input_injector.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/linux/avahi_service_advertiser.hpp"
#include "platform/linux/file_secret_store.hpp"
#include "platform/linux/file_user_defaults.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/xdg_paths.hpp"
#include "server/remote_server.hpp"
#include "server/tcp_listener.hpp"

namespace tapdeck {
namespace {

Platform fakePlatformWithFileStores() {
  Platform platform = std::move(makeFakePlatform().platform);
  const XdgPaths paths = XdgPaths::fromEnvironment();
  platform.defaults =
      std::make_unique<FileUserDefaults>(paths.configHome / "tapdeck" / "defaults.json");
  platform.secrets =
      std::make_unique<FileSecretStore>(paths.dataHome / "tapdeck" / "keychain.json");
  return platform;
}

}  // namespace

Result<std::unique_ptr<Host>> Host::start(const HostOptions& options, SerialQueue& mainQueue,
                                          int promptInput, std::ostream& promptOutput) {
  std::unique_ptr<Host> host(new Host());
  switch (options.platform) {
    case PlatformChoice::fake:
      host->platform_ = fakePlatformWithFileStores();
      host->advertiser_ = std::make_unique<FakeServiceAdvertiser>();
      break;
    case PlatformChoice::desktop:
      host->platform_ = makeLinuxPlatform();
      host->advertiser_ = std::make_unique<AvahiServiceAdvertiser>();
      break;
  }
  if (options.eventLog) {
    auto log = EventLog::open(*options.eventLog);
    if (!log) return log.error();
    host->eventLog_ = std::move(*log);
  }
  host->presenter_ = TerminalPairingPresenter::create(promptInput, promptOutput, mainQueue);

  std::shared_ptr<EventLog> eventLog = host->eventLog_;
  std::unique_ptr<PowerActions> powerActions;
  if (eventLog) {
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
      .makeInjector = [eventLog]() -> std::unique_ptr<InputInjector> {
        if (eventLog) return std::make_unique<EventLogInputInjector>(eventLog);
        return std::make_unique<PlaceholderInputInjector>();
      },
      .makeServer =
          [&](const std::string& macID, const std::string& macName) {
            return RemoteServer::make(
                macID, macName,
                RemoteServer::Environment{mainQueue,
                                          std::make_shared<TcpListenerFactory>(host->serverQueue_),
                                          advertiser, *platform.defaults},
                serverOptions);
          },
      .streamers = std::make_unique<PlaceholderScreenStreamerFactory>(),
      .powerActions = std::move(powerActions),
      .presenter = host->presenter_,
  });
  return host;
}

}  // namespace tapdeck
