#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "transport/handshake_error.hpp"
#include "transport/handshake_message.hpp"
#include "transport/key256.hpp"
#include "transport/secure_channel.hpp"
#include "transport/x25519.hpp"

namespace tapdeck {

// The phone's side of the handshake: the peer a host's ServerHandshake interoperates with.
// Like the host's side it does no I/O: the driver sends start()'s hello, feeds every message
// from the host to receive(), and carries out the returned events in order. Not thread-safe.
//
// In pair mode the phone's pairing nonce is a second random value, not the hello's nonce, and
// leaves the phone only after the host's commitment has arrived: the host must fix its own
// nonce before it can know the phone's, otherwise a host in the middle could search for a
// nonce that makes both screens show the same code.
class ClientHandshake {
 public:
  // Resume a pairing with the host macID, proving the secret stored for it.
  struct Resume {
    std::string macID;
    Key256 secret;
  };
  // Pair anew.
  struct Pair {};
  using Mode = std::variant<Resume, Pair>;

  // Encode the message and send it as one frame.
  struct Send {
    HandshakeMessage message;
  };
  // Show the code; once the user says both screens match, call confirm().
  struct ShowCode {
    std::string code;
  };
  // Resume succeeded: seal and open every later frame with the channel.
  struct Established {
    std::shared_ptr<SecureChannel> channel;
    std::string macID;
    std::string macName;
  };
  // Pairing succeeded: keep the secret for macID and reconnect in resume mode. The host
  // closes the connection.
  struct Paired {
    std::string macID;
    std::string macName;
    Key256 secret;
  };
  // The host refused; it closes the connection.
  struct Rejected {
    RejectReason reason;
  };

  using Event = std::variant<Send, ShowCode, Established, Paired, Rejected>;

  // A fresh key pair and 32-byte nonce for this connection.
  ClientHandshake(std::string deviceID, std::string deviceName, Mode mode);
  // Chosen keys and nonces, for reproducible peers in tests and benchmarks.
  ClientHandshake(std::string deviceID, std::string deviceName, Mode mode, X25519KeyPair key,
                  Bytes nonce, Bytes pairingNonce);
  ClientHandshake(const ClientHandshake&) = delete;
  ClientHandshake& operator=(const ClientHandshake&) = delete;

  // The first message (clientHello). Messages from the host are accepted after it.
  HandshakeMessage start();
  // The events for one message from the host, or why the attempt failed: HandshakeError,
  // VorelCryptoError::invalidKey, or the key agreement's error. A failure ends the attempt.
  Result<std::vector<Event>> receive(const HandshakeMessage& message);
  // The user has compared the codes and they match: the pairConfirm to send. Fails with
  // unexpectedMessage, changing nothing, before a code was shown or when called again.
  Result<std::vector<Event>> confirm();

  bool isFinished() const { return phase_ == Phase::finished; }
  const X25519PublicKey& publicKey() const { return key_.publicKey(); }

 private:
  Result<std::vector<Event>> receiveServerHello(const HandshakeMessage::ServerHello& hello);
  Result<std::vector<Event>> receivePairCommit(const HandshakeMessage::PairCommit& commit);
  Result<std::vector<Event>> receivePairReveal(const HandshakeMessage::PairReveal& reveal);
  Result<std::vector<Event>> receivePairAccepted(const HandshakeMessage::PairAccepted& accepted);
  Result<Key256> agreeWithMac() const;

  // Where the attempt stands; each message from the host is accepted in one phase only.
  enum class Phase {
    created,
    awaitingHost,
    awaitingReveal,
    showingCode,
    awaitingAccepted,
    finished
  };

  const std::string deviceID_;
  const std::string deviceName_;
  const Mode mode_;
  const X25519KeyPair key_;
  const Bytes nonce_;
  const Bytes pairingNonce_;
  Phase phase_ = Phase::created;
  std::string macID_;
  std::string macName_;
  Bytes macKey_;
  Bytes commitment_;
  Key256 pairingSecret_;
  Digest pairingTranscript_{};
};

}  // namespace tapdeck
