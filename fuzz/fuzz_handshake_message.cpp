// Decodes arbitrary bytes as handshake messages, the first thing a connection reads before
// any peer is authenticated. The input is one message per line; a line "approve", "decline"
// or "confirm" stands for the user's answer on the host or on the phone. Every message that
// decodes must encode again to the same value, and both handshake sides must take any
// sequence without crashing and keep their promises: whatever they send encodes, and a
// finished handshake refuses every further message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "transport/client_handshake.hpp"
#include "transport/handshake_message.hpp"
#include "transport/server_handshake.hpp"

namespace {

using tapdeck::ByteView;
using tapdeck::ClientHandshake;
using tapdeck::HandshakeMessage;
using tapdeck::Key256;
using tapdeck::ServerHandshake;

void check(bool condition) {
  if (!condition) std::abort();
}

std::optional<HandshakeMessage> roundTrip(ByteView input) {
  auto message = HandshakeMessage::decode(input);
  if (!message) return std::nullopt;
  const auto encoded = message->encoded();
  check(encoded.ok());
  const auto again = HandshakeMessage::decode(*encoded);
  check(again.ok() && *again == *message);
  const auto encodedAgain = again->encoded();
  check(encodedAgain.ok() && *encodedAgain == *encoded);
  return std::move(*message);
}

Key256 storedSecret() {
  std::array<std::uint8_t, Key256::size> bytes;
  bytes.fill(0x5E);
  return Key256(bytes);
}

// Every message a side asks to send must have a JSON form.
template <class Event>
void checkSends(const std::vector<Event>& events) {
  for (const auto& event : events) {
    std::visit(
        [](const auto& e) {
          if constexpr (requires { e.message; }) check(e.message.encoded().ok());
        },
        event);
  }
}

// One input line: a message, a user's answer, or nothing usable.
struct Step {
  enum class Kind { message, approve, decline, confirm } kind;
  std::optional<HandshakeMessage> message;
};

std::vector<Step> readSteps(ByteView input) {
  std::vector<Step> steps;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = start;
    while (end < input.size() && input[end] != '\n') ++end;
    const ByteView line = input.subspan(start, end - start);
    const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
    if (text == "approve") {
      steps.push_back({Step::Kind::approve, std::nullopt});
    } else if (text == "decline") {
      steps.push_back({Step::Kind::decline, std::nullopt});
    } else if (text == "confirm") {
      steps.push_back({Step::Kind::confirm, std::nullopt});
    } else if (auto message = roundTrip(line)) {
      steps.push_back({Step::Kind::message, std::move(message)});
    }
    start = end + 1;
  }
  return steps;
}

void runHost(const std::vector<Step>& steps) {
  ServerHandshake host("mac", "Host", [](const std::string& deviceID) {
    return deviceID == "known" ? std::optional<Key256>(storedSecret()) : std::nullopt;
  });
  for (const auto& step : steps) {
    const bool wasFinished = host.isFinished();
    if (step.kind == Step::Kind::approve || step.kind == Step::Kind::decline) {
      const auto events = host.approve(step.kind == Step::Kind::approve);
      check(!wasFinished || events.empty());
      checkSends(events);
    } else if (step.message) {
      const auto events = host.receive(*step.message);
      check(!wasFinished || !events.ok());
      if (events) checkSends(*events);
    }
  }
}

void runPhone(const std::vector<Step>& steps, ClientHandshake::Mode mode) {
  ClientHandshake phone("known", "Phone", std::move(mode));
  checkSends(std::vector<ClientHandshake::Event>{ClientHandshake::Send{phone.start()}});
  for (const auto& step : steps) {
    const bool wasFinished = phone.isFinished();
    if (step.kind == Step::Kind::confirm) {
      const auto events = phone.confirm();
      check(!wasFinished || !events.ok());
      if (events) checkSends(*events);
    } else if (step.message) {
      const auto events = phone.receive(*step.message);
      check(!wasFinished || !events.ok());
      if (events) checkSends(*events);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto steps = readSteps(ByteView(data, size));
  bool anyMessage = false;
  for (const auto& step : steps) anyMessage = anyMessage || step.message.has_value();
  if (!anyMessage) return 0;  // key pairs cost more than decoding: only draw them when useful
  runHost(steps);
  runPhone(steps, ClientHandshake::Resume{"mac", storedSecret()});
  runPhone(steps, ClientHandshake::Pair{});
  return 0;
}
