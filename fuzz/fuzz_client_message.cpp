// Decodes arbitrary bytes as the messages that arrive from the network. Whatever decodes must
// encode again and decode to the same value: an asymmetry between reader and writer aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"

namespace {

template <class Message>
void roundTrip(tapdeck::ByteView input) {
  const auto message = tapdeck::decode<Message>(input);
  if (!message) return;
  const auto text = tapdeck::encode(*message);
  if (!text) std::abort();
  const auto again = tapdeck::decode<Message>(*text);
  if (!again || !(*again == *message)) std::abort();
  const auto textAgain = tapdeck::encode(*again);
  if (!textAgain || *textAgain != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tapdeck::ByteView input(data, size);
  roundTrip<tapdeck::ClientMessage>(input);
  // The phone side reads the host's messages from the same kind of untrusted bytes.
  roundTrip<tapdeck::ServerMessage>(input);
  return 0;
}
