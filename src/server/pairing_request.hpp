#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/uuid.hpp"

namespace tapdeck {

// The question put to the user when a new phone asks to pair. The answer travels back to the
// session through respond(); the session clears the callback when the connection closes, so a
// late answer reaches nothing. Shared between the server queue and the main thread.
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

  // Delivers the answer at most once: the callback is cleared before it runs.
  void respond(bool approved) {
    Respond callback;
    {
      std::lock_guard guard(mutex_);
      callback = std::move(respond_);
      respond_ = nullptr;
    }
    if (callback) callback(approved);
  }
  void clearRespond() {
    std::lock_guard guard(mutex_);
    respond_ = nullptr;
  }
  bool canRespond() const {
    std::lock_guard guard(mutex_);
    return respond_ != nullptr;
  }

 private:
  const Uuid id_;
  const std::string deviceName_;
  const std::string code_;
  mutable std::mutex mutex_;
  Respond respond_;
};

using PairingRequestPtr = std::shared_ptr<PairingRequest>;

}  // namespace tapdeck
