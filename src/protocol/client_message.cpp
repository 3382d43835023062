#include "protocol/client_message.hpp"

#include "protocol/coding.hpp"

namespace tapdeck {

template Result<std::string> encode(const ClientMessage&);
template Result<ClientMessage> decode<ClientMessage>(std::string_view);
template Result<ClientMessage> decode<ClientMessage>(ByteView);

std::string traceDescription(const ClientMessage& message) {
  if (message.as<ClientMessage::Text>()) return R"({"text":…})";
  auto text = encode(message);
  return text ? std::move(*text) : std::string(message.caseName());
}

}  // namespace tapdeck
