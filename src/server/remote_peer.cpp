/*
 * Passes messages and raw bytes to a weakly held connection, which a peer therefore does not keep
 * alive.
 */
#include "server/remote_peer.hpp"

namespace tapdeck {

void RemotePeer::send(const ServerMessage& message) const {
  // Locked before encoding, which spares the work when the connection is gone.
  auto connection = connection_.lock();
  if (!connection) return;
  auto text = encode(message);
  if (!text) return;
  connection->send(Bytes(text->begin(), text->end()));
}

void RemotePeer::sendData(Bytes data) const {
  if (auto connection = connection_.lock()) connection->send(std::move(data));
}

}  // namespace tapdeck
