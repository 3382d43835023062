#include "app/app_model.hpp"

#include <algorithm>
#include <string_view>

#include "app/host_texts.hpp"
#include "core/log.hpp"
#include "core/weak_call.hpp"
#include "server/remote_server.hpp"

namespace tapdeck {
namespace {

// The session-ending actions obey the user's setting; the others are always carried out.
bool needsPowerSetting(PowerAction action) {
  switch (action) {
    case PowerAction::lock:
    case PowerAction::displaySleep:
    case PowerAction::sleep:
      return false;
    case PowerAction::logOut:
    case PowerAction::restart:
    case PowerAction::shutDown:
      return true;
  }
  return true;
}

}  // namespace

// One handler per phone message; ping never reaches the model and useWindowsKeys is
// accepted and ignored.
struct AppModel::Dispatcher {
  AppModel& model;
  const RemotePeerPtr& peer;

  InputInjector& injector() { return *model.injector_; }
  ScreenStreamer* streamer() {
    auto found = model.streamers_.find(peer->id());
    return found == model.streamers_.end() ? nullptr : found->second.get();
  }

  // Streaming and subscriptions.
  void operator()(const ClientMessage::StartScreen& m) { model.startScreen(m, peer); }
  void operator()(const ClientMessage::ScreenAck& m) {
    if (auto* s = streamer()) s->ack(m.frame);
  }
  void operator()(const ClientMessage::StopScreen&) { model.stopScreen(peer->id()); }
  void operator()(const ClientMessage::RequestKeyframe&) {
    if (auto* s = streamer()) s->requestKeyframe();
  }
  void operator()(const ClientMessage::RequestKeyboardLayout&) {
    model.keyboardPeers_.insert(peer->id());
    peer->send(ServerMessage::KeyboardLayout{injector().layout().labels()});
  }

  // Input.
  void operator()(const ClientMessage::Move& m) { injector().moveBy(m.dx, m.dy, peer->id()); }
  void operator()(const ClientMessage::MoveAbsolute& m) { injector().moveTo(m.x, m.y, peer->id()); }
  void operator()(const ClientMessage::Click& m) {
    injector().click(m.button, m.count, peer->id());
  }
  void operator()(const ClientMessage::Button& m) {
    injector().setButton(m.button, m.down, peer->id());
  }
  void operator()(const ClientMessage::Scroll& m) {
    injector().scroll(m.dx, m.dy, m.phase, peer->id());
  }
  void operator()(const ClientMessage::Text& m) { injector().typeText(m.text, peer->id()); }
  void operator()(const ClientMessage::Key& m) {
    injector().pressSpecialKey(m.key, m.modifiers, peer->id());
  }
  void operator()(const ClientMessage::Shortcut& m) {
    injector().pressShortcut(m.character, m.modifiers, peer->id());
  }
  void operator()(const ClientMessage::KeyPress& m) {
    injector().pressKeyCode(m.code, m.modifiers, peer->id());
  }
  void operator()(const ClientMessage::Media& m) { injector().postMediaKey(m.key, peer->id()); }
  void operator()(const ClientMessage::Gesture& m) {
    injector().performGesture(m.gesture, peer->id());
  }

  // Services.
  void operator()(const ClientMessage::Launch& m) { model.catalogue_.launchApp(m.bundleID); }
  void operator()(const ClientMessage::Power& m) { model.performPowerAction(m.action, *peer); }
  void operator()(const ClientMessage::RequestApps&) { model.sendApps(peer); }

  void operator()(const ClientMessage::Ping&) {}
  void operator()(const ClientMessage::UseWindowsKeys&) {}
};

std::shared_ptr<AppModel> AppModel::create(AppModelParts parts) {
  std::shared_ptr<AppModel> model(new AppModel(std::move(parts)));
  model->start();
  return model;
}

AppModel::AppModel(AppModelParts parts)
    : parts_(std::move(parts)),
      catalogue_(*parts_.platform.workspace),
      powerActions_(parts_.platform.power.get()) {}

AppModel::~AppModel() {
  trustTimer_.cancel();
  appsUpdate_.cancel();
  for (auto& [id, streamer] : streamers_) streamer->stop();
}

void AppModel::start() {
  Platform& platform = parts_.platform;
  UserDefaults& defaults = *platform.defaults;
  std::weak_ptr<AppModel> weak = weak_from_this();

  // 1. Observable fields.
  isTrusted_ = platform.accessibility->isTrusted();
  launchAtLogin_ = platform.loginItem->status() == LoginItemStatus::enabled;

  // 2. Store and injector.
  store_ = std::make_shared<PairingStore>(*platform.secrets, defaults, parts_.mainQueue.clock());
  injector_ = std::make_unique<InputInjector>(*platform.input, *platform.display, *platform.keys,
                                              parts_.mainQueue.clock());

  // 3. Name and logger.
  auto name = platform.host->computerName();
  macName_ = name && !name->empty() ? *name : std::string(texts::fallbackComputerName);
  log_ = logger("input");

  // 4. Settings; an explicitly stored value wins over the registered default.
  defaults.registerDefaults({{allowPairingKey, true}, {allowPowerActionsKey, true}});
  allowPairing_ = defaults.boolForKey(allowPairingKey);
  allowPowerActions_ = defaults.boolForKey(allowPowerActionsKey);

  // 5. Identity.
  const std::string macID = store_->macIdentifier(PairingStore::macIDKey);

  // 6. Server. Its two functions run on the server's queue: the store locks itself, and the
  // pairing setting is read from the defaults at every attempt, not from this object.
  server_ = parts_.makeServer(macID, macName_);
  server_->setSecretForDevice(
      [store = store_](const std::string& deviceID) { return store->secret(deviceID); });
  server_->setAllowsPairing([&defaults] { return defaults.boolForKey(allowPairingKey); });
  server_->setDelegate(std::weak_ptr<RemoteServerDelegate>(weak));
  server_->start();

  // 7. Keyboard layout changes.
  injector_->layout().setOnChange(weakCall(weak, &AppModel::broadcastKeyboardLayout));

  // 8. Paired phones.
  reloadPairedDevices();

  // 9. Application launches and quits.
  workspaceObservation_ = platform.workspace->observeApplications(
      parts_.mainQueue, [weak](WorkspaceEvent, const RunningApplication&) {
        if (auto self = weak.lock()) self->scheduleAppsUpdate();
      });

  // 10. First launch with windows: open at login by default. The login item starts the
  // windowed program, so a host without windows (a service, a terminal) neither registers it
  // nor uses up the first launch.
  if (parts_.showWelcome && !defaults.boolForKey(launchedBeforeKey)) {
    defaults.setBool(launchedBeforeKey, true);
    setLaunchAtLogin(true);
    parts_.mainQueue.post(parts_.showWelcome);
  }

  // 11. Accessibility.
  startTrustPolling();
}

// ---- observation

Subscription AppModel::observe(Observer observer) {
  const auto id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return Subscription([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->observers_.erase(id);
  });
}

void AppModel::notify(Field field) {
  // A copy, so that observers may subscribe or unsubscribe while being told.
  const auto observers = observers_;
  for (const auto& [id, observer] : observers) observer(field);
}

// ---- settings

void AppModel::setLaunchAtLogin(bool enabled) {
  launchAtLogin_ = enabled;
  notify(Field::launchAtLogin);
  syncLoginItem();
}

void AppModel::setAllowPairing(bool allowed) {
  allowPairing_ = allowed;
  notify(Field::allowPairing);
  parts_.platform.defaults->setBool(allowPairingKey, allowed);
}

void AppModel::setAllowPowerActions(bool allowed) {
  allowPowerActions_ = allowed;
  notify(Field::allowPowerActions);
  parts_.platform.defaults->setBool(allowPowerActionsKey, allowed);
  const MacInfo info = macInfo();
  for (const auto& peer : connectedPeers_) peer->send(ServerMessage::Welcome{info});
}

void AppModel::syncLoginItem() {
  LoginItem& item = *parts_.platform.loginItem;
  const bool enabled = item.status() == LoginItemStatus::enabled;
  Status result = success();
  if (launchAtLogin_ && !enabled) {
    result = item.registerItem();
  } else if (!launchAtLogin_ && enabled) {
    result = item.unregisterItem();
  }
  if (!result) logger("app")->error("Tapdeck: login item: {}", result.error().message());
}

// ---- accessibility

InputAccessProblem AppModel::inputAccessProblem() const {
  return parts_.platform.accessibility->problem();
}

void AppModel::requestAccessibility() {
  AccessibilityTrust& trust = *parts_.platform.accessibility;
  isTrusted_ = trust.requestTrust();
  notify(Field::isTrusted);
  if (!isTrusted_) trust.openSettings();
  startTrustPolling();
}

void AppModel::startTrustPolling() {
  trustTimer_.cancel();
  trustTimer_ = WorkHandle();
  if (isTrusted_) return;
  scheduleTrustTick();
}

void AppModel::scheduleTrustTick() {
  trustTimer_ = parts_.mainQueue.after(trustPollInterval, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->isTrusted_ = self->parts_.platform.accessibility->isTrusted();
    self->notify(Field::isTrusted);
    if (self->isTrusted_) {
      self->trustTimer_ = WorkHandle();
    } else {
      self->scheduleTrustTick();
    }
  });
}

// ---- what the phones and the windows see

MacInfo AppModel::macInfo() const {
  const DisplayBounds bounds = parts_.platform.display->mainDisplayBounds();
  MacInfo info;
  info.name = macName_;
  info.screenWidth = bounds.width;
  info.screenHeight = bounds.height;
  info.allowsPowerActions = allowPowerActions_;
  info.appVersion = parts_.platform.host->appVersion();
  info.supportsScreen = true;
  info.supportsKeyboard = true;
  info.platform = std::nullopt;
  return info;
}

std::string AppModel::statusText(const Translate& translate) const {
  auto text = [&](std::string_view english) {
    return translate ? translate(english) : std::string(english);
  };
  if (connectedPeers_.size() == 1) {
    return texts::filledIn(text(texts::statusConnectedTo), connectedPeers_.front()->deviceName());
  }
  if (connectedPeers_.size() > 1) {
    return texts::filledIn(text(texts::statusConnectedCount),
                           std::to_string(connectedPeers_.size()));
  }
  switch (serverState_.kind) {
    case RemoteServerState::Kind::advertising:
      return text(texts::statusWaiting);
    case RemoteServerState::Kind::failed:
      return text(texts::statusNotVisible);
    case RemoteServerState::Kind::stopped:
    case RemoteServerState::Kind::starting:
      return text(texts::statusStarting);
  }
  return text(texts::statusStarting);
}

void AppModel::reloadPairedDevices() {
  pairedDevices_ = store_->peers();
  notify(Field::pairedDevices);
}

void AppModel::forgetDevice(const std::string& deviceID) {
  // A phone whose secret could not be deleted can still resume: it stays listed and its
  // sessions stay open (the store logs why).
  if (!store_->remove(deviceID)) return;
  server_->closeSessions(deviceID);
  reloadPairedDevices();
}

// A phone keeps one authenticated connection at a time, so its device ID names the session.
void AppModel::disconnect(const RemotePeer& peer) { server_->closeSessions(peer.deviceID()); }

// ---- broadcasts

void AppModel::scheduleAppsUpdate() {
  if (connectedPeers_.empty()) return;
  appsUpdate_.cancel();
  appsUpdate_ =
      parts_.mainQueue.after(appsUpdateDelay, weakCall(weak_from_this(), &AppModel::broadcastApps));
}

void AppModel::broadcastApps() {
  // Sent to the phones connected once the icons are ready.
  catalogue_.appCatalogue(parts_.mainQueue, [weak = weak_from_this()](std::vector<MacApp> apps) {
    auto self = weak.lock();
    if (!self) return;
    const ServerMessage message = ServerMessage::Apps{std::move(apps)};
    for (const auto& peer : self->connectedPeers_) peer->send(message);
  });
}

void AppModel::sendApps(const RemotePeerPtr& peer) {
  // The list may wait for its icons; whatever was sent to the phone before this call goes
  // first. A phone whose session has ended by then gets nothing (send drops it).
  catalogue_.appCatalogue(parts_.mainQueue, [peer](std::vector<MacApp> apps) {
    peer->send(ServerMessage::Apps{std::move(apps)});
  });
}

void AppModel::broadcastKeyboardLayout() {
  const ServerMessage message = ServerMessage::KeyboardLayout{injector_->layout().labels()};
  for (const auto& peer : connectedPeers_) {
    if (keyboardPeers_.count(peer->id()) != 0) peer->send(message);
  }
}

// ---- server reports

void AppModel::serverDidChangeState(RemoteServer&, const RemoteServerState& state) {
  serverState_ = state;
  notify(Field::serverState);
  // The line a user (or a script waiting for the port) looks for: "advertising on port N".
  auto log = logger("app");
  if (state.kind == RemoteServerState::Kind::failed) {
    log->error("{}", state.description());
  } else {
    log->info("{}", state.description());
  }
}

void AppModel::serverDidRequestPairing(RemoteServer&, const PairingRequestPtr& request) {
  if (pairingPrompt_) {
    logger("app")->info("pairing request from another phone refused: a question is already open");
    request->refuseUnasked();
    return;
  }
  auto prompt = std::make_shared<PairingPrompt>(request, *parts_.presenter);
  pairingPrompt_ = prompt;
  // The report that brought the request returns before the question is put.
  parts_.mainQueue.post([weak = weak_from_this(), prompt] {
    prompt->run([weak, prompt] {
      auto self = weak.lock();
      if (self && self->pairingPrompt_ == prompt) self->pairingPrompt_.reset();
    });
  });
}

void AppModel::serverDidWithdrawPairing(RemoteServer&, const PairingRequestPtr& request) {
  if (!pairingPrompt_ || pairingPrompt_->request()->id() != request->id()) return;
  auto prompt = std::move(pairingPrompt_);
  pairingPrompt_.reset();
  prompt->cancel();
}

void AppModel::serverDidPair(RemoteServer&, const std::string& deviceID,
                             const std::string& deviceName, const Key256& secret) {
  // A secret the store refused is logged there; this run still knows the phone.
  (void)store_->add(secret, deviceID, deviceName);
  reloadPairedDevices();
  logger("app")->info("paired with \"{}\"", deviceName);
}

void AppModel::serverDidConnect(RemoteServer&, const RemotePeerPtr& connected) {
  // A paired phone keeps the name it had when the user approved it; whatever it calls itself
  // later is only logged, so that it cannot pass itself off as another phone in the list.
  RemotePeerPtr peer = connected;
  const auto paired = std::find_if(pairedDevices_.begin(), pairedDevices_.end(),
                                   [&](const auto& each) { return each.id == peer->deviceID(); });
  if (paired != pairedDevices_.end() && paired->name != peer->deviceName()) {
    logger("app")->info("phone \"{}\" now calls itself \"{}\"", paired->name, peer->deviceName());
    peer = peer->renamed(paired->name);
  }
  connectedPeers_.push_back(peer);
  notify(Field::connectedPeers);
  logger("app")->info("phone connected: \"{}\"", peer->deviceName());
  peer->send(ServerMessage::Welcome{macInfo()});
  if (!isTrusted_) {
    const auto problem = parts_.platform.accessibility->problem();
    peer->send(ServerMessage::Notice{std::string(texts::accessibilityNotice(problem))});
  }
  sendApps(peer);
}

void AppModel::serverDidDisconnect(RemoteServer&, const RemotePeerPtr& disconnected) {
  const RemotePeerPtr peer = shownPeer(disconnected);
  const Uuid id = peer->id();
  std::erase_if(connectedPeers_, [&](const RemotePeerPtr& p) { return p->id() == id; });
  notify(Field::connectedPeers);
  logger("app")->info("phone disconnected: \"{}\"", peer->deviceName());
  stopScreen(id);
  keyboardPeers_.erase(id);
  injector_->forget(id);
}

void AppModel::serverDidReceive(RemoteServer&, const ClientMessage& message,
                                const RemotePeerPtr& received) {
  const RemotePeerPtr peer = shownPeer(received);
  trace(message, *peer);
  message.visit(Dispatcher{*this, peer});
}

// ---- dispatch helpers

RemotePeerPtr AppModel::shownPeer(const RemotePeerPtr& peer) const {
  const auto found =
      std::find_if(connectedPeers_.begin(), connectedPeers_.end(),
                   [&](const RemotePeerPtr& each) { return each->id() == peer->id(); });
  return found != connectedPeers_.end() ? *found : peer;
}

void AppModel::trace(const ClientMessage& message, const RemotePeer& peer) {
  // Acknowledgements come with every frame and would drown the trace; typed text and keys
  // may be a password and never reach the log (traceDescription leaves them out).
  if (message.as<ClientMessage::ScreenAck>()) return;
  if (!log_->should_log(spdlog::level::debug)) return;
  const std::string description =
      message.as<ClientMessage::Text>() ? std::string("text") : traceDescription(message);
  log_->debug("{}: {}", peer.deviceName(), description);
}

void AppModel::startScreen(const ClientMessage::StartScreen& request, const RemotePeerPtr& peer) {
  stopScreen(peer->id());
  if (!parts_.streamers->hasScreenPermission()) {
    peer->send(ServerMessage::ScreenUnavailable{ScreenUnavailableReason::permission});
    return;
  }
  auto streamer = parts_.streamers->make(peer, injector_->pointer());
  streamers_[peer->id()] = streamer;
  streamer->start(request.maxWidth, request.maxHeight);
}

void AppModel::stopScreen(const Uuid& peer) {
  auto found = streamers_.find(peer);
  if (found == streamers_.end()) return;
  auto streamer = std::move(found->second);
  streamers_.erase(found);
  streamer->stop();
}

void AppModel::performPowerAction(PowerAction action, const RemotePeer& peer) {
  if (needsPowerSetting(action) && !allowPowerActions_) {
    peer.send(ServerMessage::Notice{std::string(texts::powerActionsOffNotice)});
    return;
  }
  powerActions_.perform(action);
}

}  // namespace tapdeck
