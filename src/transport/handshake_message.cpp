/*
 * Converts a handshake message to and from payload bytes through the shared coding functions,
 * passing encoding errors on.
 */
#include "transport/handshake_message.hpp"

#include "protocol/coding.hpp"

namespace tapdeck {

Result<Bytes> HandshakeMessage::encoded() const {
  auto text = encode(*this);
  if (!text) return text.error();
  return Bytes(text->begin(), text->end());
}

Result<HandshakeMessage> HandshakeMessage::decode(ByteView payload) {
  return tapdeck::decode<HandshakeMessage>(payload);
}

}  // namespace tapdeck
