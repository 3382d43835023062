#pragma once

#include <cstddef>
#include <functional>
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

// The host's side of the handshake for one connection: either a known phone proves it holds
// its stored secret and gets a secure channel, or a new phone pairs after both screens show
// the same code and the user approves. It does no I/O and keeps no timer: the session feeds
// it decoded messages and the user's answer, and carries out the returned events in order.
// Not thread-safe: use it from the connection's queue only.
class ServerHandshake {
 public:
  // Longest device name accepted, in bytes of UTF-8: the name is shown in the pairing prompt
  // and the menu, and stored with the pairing. Phones name themselves with a few dozen
  // characters; 256 bytes holds 64 characters even of four bytes each. A longer name is a
  // protocol error (HandshakeError::nameTooLong), so that an unpaired phone cannot make the
  // host keep and show a large text.
  static constexpr std::size_t maxDeviceNameLength = 256;

  // The stored secret of a paired phone, or nothing; called synchronously from receive(),
  // at a resume's hello and again at its proof, so that a phone removed (or paired anew) while
  // its handshake was in flight is refused.
  using SecretLookup = std::function<std::optional<Key256>(const std::string& deviceID)>;

  // Encode the message and send it as one frame.
  struct Send {
    HandshakeMessage message;
  };
  // Ask the user to approve this phone, showing the code; answer through approve().
  struct ApprovePairing {
    std::string deviceID;
    std::string deviceName;
    std::string code;
  };
  // Store the new pairing.
  struct Paired {
    std::string deviceID;
    std::string deviceName;
    Key256 secret;
  };
  // Use the channel for every later frame; the phone is now an authenticated peer.
  struct Established {
    std::shared_ptr<SecureChannel> channel;
    std::string deviceID;
    std::string deviceName;
  };
  // Close the connection once the sends before it have gone out.
  struct Finish {};

  using Event = std::variant<Send, ApprovePairing, Paired, Established, Finish>;

  // Draws this connection's key pair and nonce.
  ServerHandshake(std::string macID, std::string macName, SecretLookup secretForDevice);
  // A chosen key pair and nonce, for reproducible hosts in tests and benchmarks.
  ServerHandshake(std::string macID, std::string macName, SecretLookup secretForDevice,
                  X25519KeyPair key, Bytes nonce);
  ServerHandshake(const ServerHandshake&) = delete;
  ServerHandshake& operator=(const ServerHandshake&) = delete;

  // The events for one message from the phone, or why the connection must close without a
  // reply: HandshakeError, VorelCryptoError::invalidKey, or the key agreement's error.
  Result<std::vector<Event>> receive(const HandshakeMessage& message);
  // The user's answer to approvePairing (true: allow). Ignored unless a pairing awaits it.
  std::vector<Event> approve(bool approved);

  bool isFinished() const { return isFinished_; }
  // The phone whose stored pairing this handshake resumes, from its hello until the
  // handshake ends; nothing for a pairing or before the hello.
  std::optional<std::string> resumingDeviceID() const;

 private:
  Result<std::vector<Event>> receiveHello(const ClientHello& hello);
  Result<std::vector<Event>> receiveFinish(const HandshakeMessage::ClientFinish& finish);
  Result<std::vector<Event>> receivePairNonce(const HandshakeMessage::PairNonce& pairNonce);
  Result<std::vector<Event>> receivePairConfirm(const HandshakeMessage::PairConfirm& confirm);
  std::vector<Event> finishPairingIfReady();
  // X25519 of this connection's key with the phone's key from the hello.
  Result<Key256> agreeWithPhone() const;
  std::vector<Event> rejectAndFinish(RejectReason reason);

  const std::string macID_;
  const std::string macName_;
  const SecretLookup secretForDevice_;
  // Made when the hello arrives, so that a connection that never says hello (a scan, a
  // flood of connect-and-close) costs no key generation.
  std::optional<X25519KeyPair> key_;
  Bytes nonce_;
  std::optional<ClientHello> hello_;
  std::optional<Key256> resumeSecret_;
  Digest transcript_{};
  bool sentReveal_ = false;
  std::optional<Key256> pairingSecret_;
  bool phoneConfirmed_ = false;
  bool userApproved_ = false;
  bool isFinished_ = false;
};

}  // namespace tapdeck
