#include "protocol/client_message.hpp"

namespace tapdeck {

std::string traceDescription(const ClientMessage& message) {
  if (message.as<ClientMessage::Text>()) return R"({"text":…})";
  auto text = encode(message);
  return text ? std::move(*text) : std::string(message.caseName());
}

}  // namespace tapdeck
