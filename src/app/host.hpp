#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "app/app_model.hpp"
#include "app/platform_choice.hpp"
#include "app/terminal_pairing_presenter.hpp"
#include "core/asio_queue.hpp"
#include "core/result.hpp"
#include "platform/fake/event_log.hpp"

namespace tapdeck {

struct HostOptions {
  PlatformChoice platform = PlatformChoice::fake;
  std::optional<std::uint16_t> port;              // none: the system picks
  std::optional<std::filesystem::path> eventLog;  // fake platform only
};

// The running host: the chosen platform (with its service advertiser), the terminal pairing
// prompt, the server queue and the application model (with the server), owned in one place.
// Members die in reverse order of declaration, so the declarations below are the teardown:
// the model and its server first, then the server queue, whose destructor joins the server
// thread, then what both of them used. Nothing in this teardown waits for another thread
// but the joins of owned threads (the server queue's, the terminal prompt's reader).
//
// The fake platform keeps its settings and secrets in the same files as the desktop one
// ($XDG_CONFIG_HOME/tapdeck/defaults.json, $XDG_DATA_HOME/tapdeck/keychain.json), so that a
// phone paired with a fake host can resume after a restart; everything else is fake.
class Host {
 public:
  // Builds and starts everything; the work happens on mainQueue, which must outlive the
  // host. Pairing questions are asked on promptOutput and answered from promptInput.
  // Fails when the event log cannot be opened, or (function_not_supported) when the desktop
  // platform is chosen in a build without it.
  static Result<std::unique_ptr<Host>> start(const HostOptions& options, SerialQueue& mainQueue,
                                             int promptInput, std::ostream& promptOutput);
  // The same with windows: pairing questions go to presenter, and the first launch calls
  // showWelcome on the main queue.
  static Result<std::unique_ptr<Host>> start(const HostOptions& options, SerialQueue& mainQueue,
                                             std::shared_ptr<PairingPresenter> presenter,
                                             std::function<void()> showWelcome);

  AppModel& model() { return *model_; }
  // The open pairing question, for answering it through the instance socket; empty when the
  // questions go to a window.
  std::weak_ptr<PairingDesk> pairingDesk() const { return desk_; }

 private:
  Host() = default;
  static Result<std::unique_ptr<Host>> startWith(const HostOptions& options, SerialQueue& mainQueue,
                                                 std::shared_ptr<PairingPresenter> presenter,
                                                 std::weak_ptr<PairingDesk> desk,
                                                 std::function<void()> showWelcome);

  // Used by everything below: the settings, the secrets and the desktop. Its advertiser
  // reports to the server queue while the server publishes; the server withdraws before it
  // goes.
  Platform platform_;
  std::shared_ptr<EventLog> eventLog_;
  std::shared_ptr<PairingPresenter> presenter_;
  std::weak_ptr<PairingDesk> desk_;
  // The server's thread: the listener, the sessions, the handshakes and the sealing run on
  // it. Declared before the model so that it outlives the server: the server hands its
  // sockets to this queue when it goes, and the queue's destructor stops and joins the
  // thread, dropping what it has not run.
  AsioQueue serverQueue_{"td-server"};
  // Owns the server; released first.
  std::shared_ptr<AppModel> model_;
};

}  // namespace tapdeck
