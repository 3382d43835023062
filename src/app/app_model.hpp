#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/pairing_prompt.hpp"
#include "core/serial_queue.hpp"
#include "core/subscription.hpp"
#include "core/uuid.hpp"
#include "input/input_injector.hpp"
#include "platform/platform.hpp"
#include "screen/screen_streamer.hpp"
#include "server/remote_server_delegate.hpp"
#include "services/app_catalogue.hpp"
#include "services/power_actions.hpp"
#include "transport/pairing_store.hpp"

namespace spdlog {
class logger;
}

namespace tapdeck {

class RemoteServer;

// Everything the model is built from. The platform and the main queue must outlive the
// model; the factory runs once, during start-up, in its fixed order. The injector is built
// from the platform's input poster, displays and key translator, on the main queue's clock;
// the power actions are the platform's.
struct AppModelParts {
  // Creates the (not yet started) server for this computer's identifier and name.
  using ServerFactory = std::function<std::shared_ptr<RemoteServer>(const std::string& macID,
                                                                    const std::string& macName)>;

  Platform& platform;
  SerialQueue& mainQueue;
  ServerFactory makeServer;
  std::unique_ptr<ScreenStreamerFactory> streamers;
  std::shared_ptr<PairingPresenter> presenter;
  // Shows the welcome window; called in a later main-queue turn on the first launch. Empty
  // for a host without windows, whose start is never the first launch (no login item).
  std::function<void()> showWelcome;
};

// The host's single coordinator: owns the pairing store, the server, the injector and the
// screen streamers; publishes the state the windows show; receives the server's reports and
// turns every phone message into an action or a reply. Main queue only (the functions it
// hands to the server are the exception: they are safe on the server's queue).
class AppModel final : public RemoteServerDelegate, public std::enable_shared_from_this<AppModel> {
 public:
  // The observable fields; observers learn which one was assigned.
  enum class Field {
    serverState,
    connectedPeers,
    pairedDevices,
    isTrusted,
    launchAtLogin,
    allowPairing,
    allowPowerActions,
  };
  using Observer = std::function<void(Field)>;

  static constexpr const char* allowPairingKey = "allowPairing";
  static constexpr const char* allowPowerActionsKey = "allowPowerActions";
  static constexpr const char* launchedBeforeKey = "launchedBefore";
  static constexpr Duration appsUpdateDelay = seconds(1.0);
  static constexpr Duration trustPollInterval = seconds(1.5);

  // Creates the model and runs the whole start-up; the server is started on return.
  static std::shared_ptr<AppModel> create(AppModelParts parts);
  ~AppModel() override;

  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // Observable state.
  const RemoteServerState& serverState() const { return serverState_; }
  const std::vector<RemotePeerPtr>& connectedPeers() const { return connectedPeers_; }
  const std::vector<PairingStore::Peer>& pairedDevices() const { return pairedDevices_; }
  bool isTrusted() const { return isTrusted_; }
  // Why input cannot be posted while isTrusted() is false (the permission card says it).
  InputAccessProblem inputAccessProblem() const;
  bool launchAtLogin() const { return launchAtLogin_; }
  bool allowPairing() const { return allowPairing_; }
  bool allowPowerActions() const { return allowPowerActions_; }
  // Observer runs after every assignment of an observable field until the subscription goes.
  Subscription observe(Observer observer);

  // Settings, with their side effects: the login item follows launchAtLogin; the other two
  // are stored, and a change of allowPowerActions is told to every connected phone.
  void setLaunchAtLogin(bool enabled);
  void setAllowPairing(bool allowed);
  void setAllowPowerActions(bool allowed);

  const std::string& macName() const { return macName_; }
  MacInfo macInfo() const;
  // Looks up a text of app/host_texts.hpp in the user's language; none: English.
  using Translate = std::function<std::string(std::string_view english)>;
  std::string statusText(const Translate& translate = {}) const;

  void requestAccessibility();
  void startTrustPolling();
  void syncLoginItem();
  // Deletes the pairing, closes that phone's live sessions and reloads the list.
  void forgetDevice(const std::string& deviceID);
  // Closes the phone's connection; the departure is reported as usual.
  void disconnect(const RemotePeer& peer);

  void scheduleAppsUpdate();
  void broadcastApps();
  void broadcastKeyboardLayout();

  // Owned parts, for the windows and for tests.
  PairingStore& store() { return *store_; }
  RemoteServer& server() { return *server_; }
  InputInjector& injector() { return *injector_; }
  const PairingPrompt* pairingPrompt() const { return pairingPrompt_.get(); }
  bool isPollingTrust() const { return trustTimer_.isValid() && !trustTimer_.isCancelled(); }
  std::size_t streamerCount() const { return streamers_.size(); }
  bool hasStreamer(const Uuid& peer) const { return streamers_.count(peer) != 0; }

  // RemoteServerDelegate.
  void serverDidChangeState(RemoteServer& server, const RemoteServerState& state) override;
  void serverDidRequestPairing(RemoteServer& server, const PairingRequestPtr& request) override;
  void serverDidWithdrawPairing(RemoteServer& server, const PairingRequestPtr& request) override;
  void serverDidPair(RemoteServer& server, const std::string& deviceID,
                     const std::string& deviceName, const Key256& secret) override;
  void serverDidConnect(RemoteServer& server, const RemotePeerPtr& peer) override;
  void serverDidDisconnect(RemoteServer& server, const RemotePeerPtr& peer) override;
  void serverDidReceive(RemoteServer& server, const ClientMessage& message,
                        const RemotePeerPtr& peer) override;

 private:
  struct Dispatcher;

  explicit AppModel(AppModelParts parts);
  void start();

  void notify(Field field);
  // The connected list's entry for peer (which carries the paired name), or peer itself.
  RemotePeerPtr shownPeer(const RemotePeerPtr& peer) const;
  void trace(const ClientMessage& message, const RemotePeer& peer);
  void startScreen(const ClientMessage::StartScreen& request, const RemotePeerPtr& peer);
  void stopScreen(const Uuid& peer);
  void performPowerAction(PowerAction action, const RemotePeer& peer);
  void reloadPairedDevices();
  // The application list to one phone, once its icons are ready.
  void sendApps(const RemotePeerPtr& peer);
  void scheduleTrustTick();

  AppModelParts parts_;

  // Observable.
  RemoteServerState serverState_;
  std::vector<RemotePeerPtr> connectedPeers_;
  std::vector<PairingStore::Peer> pairedDevices_;
  bool isTrusted_ = false;
  bool launchAtLogin_ = false;
  bool allowPairing_ = true;
  bool allowPowerActions_ = true;

  // Shared with the server's secret lookup, which runs on the server's queue.
  std::shared_ptr<PairingStore> store_;
  std::shared_ptr<RemoteServer> server_;
  std::unique_ptr<InputInjector> injector_;
  AppCatalogue catalogue_;
  // The platform's power actions (or none), as a phone names them.
  PowerActions powerActions_;
  std::shared_ptr<PairingPrompt> pairingPrompt_;
  WorkHandle trustTimer_;
  WorkHandle appsUpdate_;
  std::map<Uuid, std::shared_ptr<ScreenStreamer>> streamers_;
  std::set<Uuid> keyboardPeers_;
  std::string macName_;
  std::shared_ptr<spdlog::logger> log_;
  Subscription workspaceObservation_;

  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 0;
};

}  // namespace tapdeck
