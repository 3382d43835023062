#pragma once

#include <string>

#include "protocol/client_message.hpp"
#include "server/pairing_request.hpp"
#include "server/remote_peer.hpp"
#include "server/remote_server_state.hpp"
#include "transport/key256.hpp"

namespace tapdeck {

class RemoteServer;

// What the server reports to its owner. Every call arrives on the main queue, one report per
// queue turn, in the order the server produced them; the server holds its delegate weakly.
class RemoteServerDelegate {
 public:
  virtual ~RemoteServerDelegate() = default;

  virtual void serverDidChangeState(RemoteServer& server, const RemoteServerState& state) = 0;
  // A phone asks to pair; answer through request->respond() (the whole path is told in
  // pairing_request.hpp).
  virtual void serverDidRequestPairing(RemoteServer& server, const PairingRequestPtr& request) = 0;
  // The connection of a pending request closed; the request is already withdrawn, so a late
  // answer reaches nothing.
  virtual void serverDidWithdrawPairing(RemoteServer& server, const PairingRequestPtr& request) = 0;
  // A pairing completed; the secret must be stored.
  virtual void serverDidPair(RemoteServer& server, const std::string& deviceID,
                             const std::string& deviceName, const Key256& secret) = 0;
  virtual void serverDidConnect(RemoteServer& server, const RemotePeerPtr& peer) = 0;
  virtual void serverDidDisconnect(RemoteServer& server, const RemotePeerPtr& peer) = 0;
  // Every control message but ping, in arrival order.
  virtual void serverDidReceive(RemoteServer& server, const ClientMessage& message,
                                const RemotePeerPtr& peer) = 0;
};

}  // namespace tapdeck
