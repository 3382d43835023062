/*
 * Defines what travels in the handshake and how it maps to JSON. A HandshakeMessage wraps a
 * variant with one struct per case: a sender builds it with a factory and calls encoded(), a
 * receiver calls decode() and asks as<C>() for the case it expects. The Coding specialisations at
 * the end tie wire names to members, so both directions share one description. The structs
 * themselves accept byte fields of any length.
 */
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "protocol/coding_shape.hpp"

namespace tapdeck {

// The phone's first message.
struct ClientHello {
  enum class Mode { resume, pair };

  // The only version this host speaks.
  static constexpr std::int64_t currentVersion = 2;

  // The default serves hellos built in code; a decoded hello holds the number the peer sent, so
  // comparing it with currentVersion is up to the receiver.
  std::int64_t version = currentVersion;
  Mode mode = Mode::resume;
  std::string deviceID;  // key of the phone's pairing
  std::string deviceName;
  Bytes key;    // raw X25519 public key of the phone's fresh key pair
  Bytes nonce;  // the phone's nonce for this connection, any length

  friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

// Travels inside Reject under the strings in Coding<RejectReason>; a new reason needs an entry
// there too.
enum class RejectReason { unknownDevice, versionMismatch, denied, protocolError };

// One message of the handshake, sent unencrypted as one frame. Cases in protocol order;
// the factories below build each case.
struct HandshakeMessage {
  struct ClientHello {
    // Qualified because inside HandshakeMessage plain ClientHello means this wrapper, not the
    // record above.
    tapdeck::ClientHello hello;
    friend bool operator==(const ClientHello&, const ClientHello&) = default;
  };
  struct ServerHello {
    std::string macID;
    std::string macName;
    Bytes key;
    Bytes nonce;
    Bytes proof;
    friend bool operator==(const ServerHello&, const ServerHello&) = default;
  };
  struct ClientFinish {
    Bytes proof;
    friend bool operator==(const ClientFinish&, const ClientFinish&) = default;
  };
  // Carries a commitment where ServerHello carries a nonce and a proof. The nonce follows in
  // PairReveal, and one that does not match the commitment is HandshakeError::badCommitment.
  struct PairCommit {
    std::string macID;
    std::string macName;
    Bytes key;
    Bytes commitment;
    friend bool operator==(const PairCommit&, const PairCommit&) = default;
  };
  // Same layout as PairReveal but a separate type, so the variant and as<C>() can tell which step
  // a nonce belongs to.
  struct PairNonce {
    Bytes nonce;
    friend bool operator==(const PairNonce&, const PairNonce&) = default;
  };
  struct PairReveal {
    Bytes nonce;
    friend bool operator==(const PairReveal&, const PairReveal&) = default;
  };
  struct PairConfirm {
    Bytes proof;
    friend bool operator==(const PairConfirm&, const PairConfirm&) = default;
  };
  struct PairAccepted {
    Bytes proof;
    friend bool operator==(const PairAccepted&, const PairAccepted&) = default;
  };
  struct Reject {
    RejectReason reason;
    friend bool operator==(const Reject&, const Reject&) = default;
  };

  using Value = std::variant<ClientHello, ServerHello, ClientFinish, PairCommit, PairNonce,
                             PairReveal, PairConfirm, PairAccepted, Reject>;
  // A default-constructed message holds an empty ClientHello, the variant's first case; there is
  // no separate unset state.
  Value value;

  // The factories take buffers and strings by value and move them in, so a caller that passes
  // temporaries or moved values avoids copies.
  static HandshakeMessage clientHello(tapdeck::ClientHello hello) {
    return {ClientHello{std::move(hello)}};
  }
  static HandshakeMessage serverHello(std::string macID, std::string macName, Bytes key,
                                      Bytes nonce, Bytes proof) {
    return {ServerHello{std::move(macID), std::move(macName), std::move(key), std::move(nonce),
                        std::move(proof)}};
  }
  static HandshakeMessage clientFinish(Bytes proof) { return {ClientFinish{std::move(proof)}}; }
  static HandshakeMessage pairCommit(std::string macID, std::string macName, Bytes key,
                                     Bytes commitment) {
    return {
        PairCommit{std::move(macID), std::move(macName), std::move(key), std::move(commitment)}};
  }
  static HandshakeMessage pairNonce(Bytes nonce) { return {PairNonce{std::move(nonce)}}; }
  static HandshakeMessage pairReveal(Bytes nonce) { return {PairReveal{std::move(nonce)}}; }
  static HandshakeMessage pairConfirm(Bytes proof) { return {PairConfirm{std::move(proof)}}; }
  static HandshakeMessage pairAccepted(Bytes proof) { return {PairAccepted{std::move(proof)}}; }
  static HandshakeMessage reject(RejectReason reason) { return {Reject{reason}}; }

  // The payload when the message is of case C, else null.
  template <class C>
  const C* as() const {
    // Points into this message, so the result is valid only while the message lives and keeps its
    // case.
    return std::get_if<C>(&value);
  }

  // The frame payload: compact UTF-8 JSON.
  Result<Bytes> encoded() const;
  // Anything but exactly one well-formed message fails with a DecodingError.
  static Result<HandshakeMessage> decode(ByteView payload);

  // Compares the case first, then its members: a PairNonce and a PairReveal with equal nonces are
  // different messages.
  friend bool operator==(const HandshakeMessage&, const HandshakeMessage&) = default;
};

// This and the specialisations below must be declared before anything instantiates Coding for
// their type.
template <>
struct Coding<ClientHello::Mode> {
  static constexpr auto shape = enumeration<ClientHello::Mode>(
      {{ClientHello::Mode::resume, "resume"}, {ClientHello::Mode::pair, "pair"}});
};

template <>
struct Coding<ClientHello> {
  // Ties each wire key to a member. Renaming a member leaves the format alone; changing a string
  // breaks peers that use the old key.
  static constexpr auto shape = record<ClientHello>(
      field("version", &ClientHello::version), field("mode", &ClientHello::mode),
      field("deviceID", &ClientHello::deviceID), field("deviceName", &ClientHello::deviceName),
      field("key", &ClientHello::key), field("nonce", &ClientHello::nonce));
};

template <>
struct Coding<RejectReason> {
  static constexpr auto shape = enumeration<RejectReason>({
      {RejectReason::unknownDevice, "unknownDevice"},
      {RejectReason::versionMismatch, "versionMismatch"},
      {RejectReason::denied, "denied"},
      {RejectReason::protocolError, "protocolError"},
  });
};

template <>
struct Coding<HandshakeMessage> {
  using M = HandshakeMessage;
  // The keys do not always follow the member names: clientHello puts the whole hello record,
  // described by Coding<ClientHello> above, under "_0", and pairNonce, pairReveal and reject use
  // "_0" for their single value too.
  static constexpr auto shape = taggedUnion(
      &M::value, unionCase<M::ClientHello>("clientHello", field("_0", &M::ClientHello::hello)),
      unionCase<M::ServerHello>(
          "serverHello", field("macID", &M::ServerHello::macID),
          field("macName", &M::ServerHello::macName), field("key", &M::ServerHello::key),
          field("nonce", &M::ServerHello::nonce), field("proof", &M::ServerHello::proof)),
      unionCase<M::ClientFinish>("clientFinish", field("proof", &M::ClientFinish::proof)),
      unionCase<M::PairCommit>("pairCommit", field("macID", &M::PairCommit::macID),
                               field("macName", &M::PairCommit::macName),
                               field("key", &M::PairCommit::key),
                               field("commitment", &M::PairCommit::commitment)),
      unionCase<M::PairNonce>("pairNonce", field("_0", &M::PairNonce::nonce)),
      unionCase<M::PairReveal>("pairReveal", field("_0", &M::PairReveal::nonce)),
      unionCase<M::PairConfirm>("pairConfirm", field("proof", &M::PairConfirm::proof)),
      unionCase<M::PairAccepted>("pairAccepted", field("proof", &M::PairAccepted::proof)),
      unionCase<M::Reject>("reject", field("_0", &M::Reject::reason)));
};

}  // namespace tapdeck
