#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/uuid.hpp"

namespace tapdeck {

// The question put to the user when a new phone asks to pair, and the way its answer
// travels back. The whole approval, from the phone's hello to the handshake's reply:
//
//   server queue  1. The handshake of a ServerSession asks for approval (its ApprovePairing
//                    event). The session creates a PairingRequest whose respond callback holds
//                    the session weakly, keeps it as its pending request, and reports it.
//                 2. The RemoteServer hands the report to the main queue.
//   main queue    3. The delegate, AppModel::serverDidRequestPairing, refuses it at once
//                    (refuseUnasked()) when another question is open; otherwise it keeps a
//                    PairingPrompt and, in a later turn, runs it.
//                 4. The prompt asks its PairingPresenter (a terminal question when headless)
//                    and passes the answer to respond().
//   any thread    5. respond() runs the callback once and lets go of it; the callback hops
//                    back to the server queue.
//   server queue  6. The session gives the answer to the handshake (approve()) and carries
//                    out what it returns: pairAccepted, the paired report and the close, or
//                    reject(denied) and the close. A refusal by the user, or a question that
//                    outlives the handshake time, makes the server deny the next pairing
//                    requests from that address for a while (RemoteServer::pairingCooldown).
//
// Withdrawal: when the connection closes while the question is open (the phone leaves, or
// the 180 s handshake time runs out), the session withdraws the request, so that no answer
// reaches it any more, and reports the withdrawal; the model then takes the question away
// unanswered.
//
// A request is shared between the server queue (the session) and the main thread (the
// model and the prompt); its methods are safe from any thread.
class PairingRequest {
 public:
  using Respond = std::function<void(bool approved)>;

  PairingRequest(Uuid id, std::string deviceName, std::string code, Respond respond)
      : id_(id),
        deviceName_(std::move(deviceName)),
        code_(std::move(code)),
        respond_(std::move(respond)) {}

  const Uuid& id() const { return id_; }
  const std::string& deviceName() const { return deviceName_; }
  // Six digits, as the handshake derived them.
  const std::string& code() const { return code_; }

  // Delivers the user's answer, once: the first call takes the callback, so a second answer,
  // or one after the withdrawal, reaches nothing.
  void respond(bool approved) {
    Respond callback;
    {
      std::lock_guard guard(mutex_);
      callback = std::exchange(respond_, nullptr);
    }
    if (callback) callback(approved);
  }
  // Refuses without asking the user, because another question is open: this says nothing
  // against the phone, so unlike the user's refusal it starts no cooldown.
  void refuseUnasked() {
    {
      std::lock_guard guard(mutex_);
      refusedUnasked_ = true;
    }
    respond(false);
  }
  // The session's connection closed: no answer is wanted any more.
  void withdraw() {
    std::lock_guard guard(mutex_);
    respond_ = nullptr;
    withdrawn_ = true;
  }

  // Whether an answer would still reach the session: neither answered nor withdrawn.
  bool canRespond() const {
    std::lock_guard guard(mutex_);
    return respond_ != nullptr;
  }
  bool isWithdrawn() const {
    std::lock_guard guard(mutex_);
    return withdrawn_;
  }
  bool wasRefusedUnasked() const {
    std::lock_guard guard(mutex_);
    return refusedUnasked_;
  }

 private:
  const Uuid id_;
  const std::string deviceName_;
  const std::string code_;
  mutable std::mutex mutex_;
  Respond respond_;
  bool withdrawn_ = false;
  bool refusedUnasked_ = false;
};

using PairingRequestPtr = std::shared_ptr<PairingRequest>;

}  // namespace tapdeck
