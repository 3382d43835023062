/*
 * Gives the handshake tests predictable keys and messages, and turns event lists into short
 * strings that can be compared whole. kinds() visits each event and uses describe() to name the
 * message inside a send. A test compares that list first and then fetches single events with
 * eventAt().
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/base64.hpp"
#include "protocol/coding.hpp"
#include "transport/client_handshake.hpp"
#include "transport/handshake_message.hpp"
#include "transport/key256.hpp"
#include "transport/server_handshake.hpp"
#include "transport/x25519.hpp"

namespace tapdeck::testing {

// The array starts uninitialised; fill() sets all of its bytes before the key is built.
inline Key256 filledKey(std::uint8_t fill) {
  std::array<std::uint8_t, Key256::size> bytes;
  bytes.fill(fill);
  return Key256(bytes);
}

// A key pair known to the test, so that expectations can be computed beside the handshake.
inline X25519KeyPair fixedKeyPair(std::uint8_t fill) {
  // The same fill gives the same pair, so a test can rebuild an end's key instead of asking the
  // handshake for it.
  return X25519KeyPair::fromPrivateKey(filledKey(fill));
}

// Copies the bytes, so the result may outlive what the view points into.
inline Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// One well-formed message of every case, in case order.
inline std::vector<HandshakeMessage> oneMessageOfEachKind() {
  ClientHello hello;
  hello.mode = ClientHello::Mode::resume;
  hello.deviceID = "phone";
  hello.deviceName = "Phone";
  // The key pair is a temporary that ends with this statement, so its public key has to be copied
  // here.
  hello.key = toBytes(fixedKeyPair(0x33).publicKey());
  hello.nonce = Bytes(32, 0x44);
  // One value serves as key, nonce, commitment and proof. These messages suit tests about which
  // kind arrives, not about which field is which.
  const Bytes b32(32, 0x55);
  // The list is kept by hand: a new message case has to be added here to be covered.
  return {
      HandshakeMessage::clientHello(hello),
      HandshakeMessage::serverHello("mac", "Mac", b32, b32, b32),
      HandshakeMessage::clientFinish(b32),
      HandshakeMessage::pairCommit("mac", "Mac", b32, b32),
      HandshakeMessage::pairNonce(b32),
      HandshakeMessage::pairReveal(b32),
      HandshakeMessage::pairConfirm(b32),
      HandshakeMessage::pairAccepted(b32),
      HandshakeMessage::reject(RejectReason::denied),
  };
}

// A message as "caseName", or "reject:reason", for readable event lists.
inline std::string describe(const HandshakeMessage& message) {
  std::string text(caseName(message));
  // as() gives null for other cases, so only a rejection gets a suffix, for example
  // "reject:denied".
  if (const auto* reject = message.as<HandshakeMessage::Reject>()) {
    text += ":" + std::string(rawValue(reject->reason));
  }
  return text;
}

// The kinds of a list of events, e.g. {"send(pairAccepted)", "paired", "finish"}.
inline std::vector<std::string> kinds(const std::vector<ServerHandshake::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    out.push_back(std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          // E has reference and const removed, since is_same_v needs the exact type. The branches
          // must be constexpr because only some event types have a message member.
          if constexpr (std::is_same_v<E, ServerHandshake::Send>) {
            return "send(" + describe(e.message) + ")";
          } else if constexpr (std::is_same_v<E, ServerHandshake::ApprovePairing>) {
            return "approvePairing";
          } else if constexpr (std::is_same_v<E, ServerHandshake::Paired>) {
            return "paired";
          } else if constexpr (std::is_same_v<E, ServerHandshake::Established>) {
            return "established";
          } else {
            // Takes whatever type is left over, so a new event would read as "finish" until it has
            // its own branch.
            return "finish";
          }
        },
        event));
  }
  return out;
}

inline std::vector<std::string> kinds(const std::vector<ClientHandshake::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    out.push_back(std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ClientHandshake::Send>) {
            return "send(" + describe(e.message) + ")";
          } else if constexpr (std::is_same_v<E, ClientHandshake::ShowCode>) {
            return "showCode";
          } else if constexpr (std::is_same_v<E, ClientHandshake::Established>) {
            return "established";
          } else if constexpr (std::is_same_v<E, ClientHandshake::Paired>) {
            return "paired";
          } else {
            // Unlike the host's last branch this one reads a reason, so a new event without that
            // member fails to compile here.
            return "rejected:" + std::string(rawValue(e.reason));
          }
        },
        event));
  }
  return out;
}

using Kinds = std::vector<std::string>;

// The event at index, of the kind the caller expects (checked by kinds() beforehand).
template <class E, class Event>
const E& eventAt(const std::vector<Event>& events, std::size_t index) {
  // A wrong index or type throws, which fails the test instead of reading a wrong event. The
  // reference lives only as long as events.
  return std::get<E>(events.at(index));
}

}  // namespace tapdeck::testing
