#pragma once

#include <memory>

#include "core/bytes.hpp"
#include "core/uuid.hpp"
#include "protocol/server_message.hpp"

namespace tapdeck {

// The sending half of a connected phone, for parts that only talk to it (the screen
// streamer) and so need not know the server. Both calls may come from any thread and never
// block on the network; what cannot be delivered (the connection is gone, a message cannot
// be encoded) is dropped without report. The server's RemotePeer implements it.
class PeerSender {
 public:
  virtual ~PeerSender() = default;

  // The connection's identifier, fresh for every authenticated connection (what the pointer
  // bookkeeping counts a phone's moves under).
  virtual const Uuid& id() const = 0;
  virtual void send(const ServerMessage& message) const = 0;
  // Raw bytes on the same connection (screen packets).
  virtual void sendData(Bytes data) const = 0;
};

using PeerSenderPtr = std::shared_ptr<const PeerSender>;

}  // namespace tapdeck
