/*
 * Instantiates ServerMessage's JSON encoder and both decoders once, matching the header's extern
 * template declarations.
 */
#include "protocol/server_message.hpp"

#include "protocol/coding.hpp"

namespace tapdeck {

template Result<std::string> encode(const ServerMessage&);
template Result<ServerMessage> decode<ServerMessage>(std::string_view);
template Result<ServerMessage> decode<ServerMessage>(ByteView);

}  // namespace tapdeck
