#pragma once

#include <functional>
#include <string>

#include "transport/server_handshake.hpp"

namespace tapdeck {

class RemoteServer;
class RemoteServerDelegate;
class ServerSession;

// What a ServerSession needs of the server that owns it, and nothing more. A session holds
// its owner weakly and calls it on the server queue only.
class SessionOwner {
 public:
  // One delegate call, made later on the main queue with the server as first argument.
  using Report = std::function<void(RemoteServerDelegate& delegate, RemoteServer& server)>;

  // The computer's identity and the paired phones' secrets, for the session's handshake.
  virtual const std::string& macID() const = 0;
  virtual const std::string& macName() const = 0;
  virtual ServerHandshake::SecretLookup secretForDevice() const = 0;
  // Asked when a phone starts a new pairing.
  virtual bool allowsPairing() const = 0;
  // Whether the session's address must wait before it may ask to pair again, and the event
  // that makes it wait: the user refused its question, or the question ran out of time.
  virtual bool pairingCoolingDown(const ServerSession& session) = 0;
  virtual void pairingRefused(const ServerSession& session) = 0;
  // Hands one report to the delegate, after every report made before it.
  virtual void report(Report call) = 0;
  // The session's connection has closed: the owner lets go of the session.
  virtual void removeSession(const ServerSession& session) = 0;

 protected:
  ~SessionOwner() = default;
};

}  // namespace tapdeck
