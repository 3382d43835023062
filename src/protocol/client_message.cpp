#include "protocol/client_message.hpp"

#include "protocol/coding.hpp"

namespace tapdeck {

template Result<std::string> encode(const ClientMessage&);
template Result<ClientMessage> decode<ClientMessage>(std::string_view);
template Result<ClientMessage> decode<ClientMessage>(ByteView);

std::string traceDescription(const ClientMessage& message) {
  // What a phone types may be a password: typed text, key codes and shortcut characters
  // show only as the kind of message.
  if (message.as<ClientMessage::Text>()) return R"({"text":…})";
  if (message.as<ClientMessage::KeyPress>()) return R"({"keyPress":…})";
  if (message.as<ClientMessage::Shortcut>()) return R"({"shortcut":…})";
  auto text = encode(message);
  return text ? std::move(*text) : std::string(message.caseName());
}

}  // namespace tapdeck
