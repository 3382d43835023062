/*
 * Runs the host's half of the handshake as a state machine: receive routes each message to a step
 * that checks the fields set by earlier steps and returns events for the caller. A resume takes a
 * hello and a client finish and ends with a SecureChannel. A pairing takes a hello and a pairing
 * nonce, then the phone's confirmation and the user's approval in either order, and ends with a
 * secret to store but no channel. The steps share one transcript, over which proofs are made and
 * checked.
 */
#include "transport/server_handshake.hpp"

#include <utility>

#include "transport/crypto.hpp"

namespace tapdeck {

namespace {

// The host's nonce: fresh random bytes for every connection.
constexpr std::size_t macNonceLength = 32;

Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

}  // namespace

ServerHandshake::ServerHandshake(std::string macID, std::string macName,
                                 SecretLookup secretForDevice)
    : macID_(std::move(macID)),
      macName_(std::move(macName)),
      secretForDevice_(std::move(secretForDevice)) {}

ServerHandshake::ServerHandshake(std::string macID, std::string macName,
                                 SecretLookup secretForDevice, X25519KeyPair key, Bytes nonce)
    : macID_(std::move(macID)),
      macName_(std::move(macName)),
      secretForDevice_(std::move(secretForDevice)),
      key_(std::move(key)),
      nonce_(std::move(nonce)) {}

Result<std::vector<ServerHandshake::Event>> ServerHandshake::receive(
    const HandshakeMessage& message) {
  // Also covers rejected handshakes, since rejectAndFinish sets the same flag.
  if (isFinished_) return HandshakeError::unexpectedMessage;
  using M = HandshakeMessage;
  return std::visit(
      [this](const auto& payload) -> Result<std::vector<Event>> {
        using Case = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Case, M::ClientHello>) {
          return receiveHello(payload.hello);
        } else if constexpr (std::is_same_v<Case, M::ClientFinish>) {
          return receiveFinish(payload);
        } else if constexpr (std::is_same_v<Case, M::PairNonce>) {
          return receivePairNonce(payload);
        } else if constexpr (std::is_same_v<Case, M::PairConfirm>) {
          return receivePairConfirm(payload);
        } else {
          return HandshakeError::unexpectedMessage;  // a message only the host sends
        }
      },
      message.value);
}

Result<std::vector<ServerHandshake::Event>> ServerHandshake::receiveHello(
    const ClientHello& hello) {
  // A second hello would replace the mode, key and transcript that the later steps rely on.
  if (hello_) return HandshakeError::unexpectedMessage;
  if (hello.deviceName.size() > maxDeviceNameLength) return HandshakeError::nameTooLong;
  hello_ = hello;
  if (hello.version != ClientHello::currentVersion) {
    return rejectAndFinish(RejectReason::versionMismatch);
  }
  // Checked before any lookup, so a malformed hello learns nothing about stored phones.
  if (auto parsed = parseX25519PublicKey(hello.key); !parsed) return parsed.error();

  // Already set when the constructor was given a key pair; the nonce given with it is then kept
  // too.
  if (!key_) {
    key_.emplace(X25519KeyPair::generate());
    nonce_ = crypto::randomBytes(macNonceLength);
  }
  const ByteView macKey = key_->publicKey();
  // Built from both ids, public keys and nonces. A resume uses this value to its end, while a
  // pairing replaces it in receivePairNonce.
  transcript_ =
      crypto::makeTranscript(hello.deviceID, macID_, hello.key, macKey, hello.nonce, nonce_);

  switch (hello.mode) {
    case ClientHello::Mode::resume: {
      std::optional<Key256> secret = secretForDevice_(hello.deviceID);
      if (!secret) return rejectAndFinish(RejectReason::unknownDevice);
      // Kept so that receiveFinish can check the phone's proof against it and compare it with the
      // pairing stored by then.
      resumeSecret_ = *secret;
      const Digest proof = crypto::makeProof(crypto::serverProofLabel, *secret, transcript_);
      std::vector<Event> events;
      events.emplace_back(Send{HandshakeMessage::serverHello(macID_, macName_, toBytes(macKey),
                                                             nonce_, toBytes(proof))});
      return events;
    }
    case ClientHello::Mode::pair: {
      // Only the commitment goes out now. nonce_ stays back until the phone has sent its pairing
      // nonce, so neither side can pick its nonce knowing the other's.
      const Digest commitment = crypto::makeCommitment(nonce_, macKey, hello.key);
      std::vector<Event> events;
      events.emplace_back(Send{
          HandshakeMessage::pairCommit(macID_, macName_, toBytes(macKey), toBytes(commitment))});
      return events;
    }
  }
  return HandshakeError::unexpectedMessage;  // a mode outside the enumeration
}

Result<std::vector<ServerHandshake::Event>> ServerHandshake::receiveFinish(
    const HandshakeMessage::ClientFinish& finish) {
  if (!hello_ || hello_->mode != ClientHello::Mode::resume || !resumeSecret_) {
    return HandshakeError::unexpectedMessage;
  }
  if (!crypto::verifyProof(finish.proof, crypto::clientProofLabel, *resumeSecret_, transcript_)) {
    return HandshakeError::badProof;
  }
  // The secret was read at the hello; the user may have removed the phone (or paired it
  // anew) since. Only the pairing stored now admits the phone.
  if (std::optional<Key256> stored = secretForDevice_(hello_->deviceID);
      !stored || !(*stored == *resumeSecret_)) {
    return rejectAndFinish(RejectReason::unknownDevice);
  }
  auto shared = agreeWithPhone();
  if (!shared) return shared.error();
  // Each key mixes this connection's X25519 result with the stored secret. The two differ only in
  // their label, which keeps the directions apart: both counters start at zero, so one shared key
  // would use the same nonces twice.
  const Key256 phoneToMac =
      crypto::deriveKey(crypto::c2sLabel, *shared, resumeSecret_->bytes(), transcript_);
  const Key256 macToPhone =
      crypto::deriveKey(crypto::s2cLabel, *shared, resumeSecret_->bytes(), transcript_);
  isFinished_ = true;
  std::vector<Event> events;
  // SecureChannel takes the sending key first, which for the host is macToPhone; the phone needs
  // the two the other way round.
  events.emplace_back(Established{std::make_shared<SecureChannel>(macToPhone, phoneToMac),
                                  hello_->deviceID, hello_->deviceName});
  return events;
}

Result<std::vector<ServerHandshake::Event>> ServerHandshake::receivePairNonce(
    const HandshakeMessage::PairNonce& pairNonce) {
  // sentReveal_ allows one pairing nonce per handshake. A peer that has seen nonce_ could
  // otherwise send another nonce chosen to give a particular code.
  if (!hello_ || !key_ || hello_->mode != ClientHello::Mode::pair || sentReveal_) {
    return HandshakeError::unexpectedMessage;
  }
  sentReveal_ = true;
  // The pairing nonce must be one the phone draws after the host's commitment: its hello's
  // nonce, sent again, was known before, and a host in the middle could then search for a
  // nonce of its own that makes both screens show the same code.
  if (pairNonce.nonce == hello_->nonce) return rejectAndFinish(RejectReason::protocolError);
  auto shared = agreeWithPhone();
  if (!shared) return shared.error();
  const ByteView macKey = key_->publicKey();
  pairingSecret_ =
      crypto::derivePairingSecret(*shared, pairNonce.nonce, nonce_, hello_->deviceID, macID_);
  // Replaces the hello's transcript, with the pairing nonce in place of the hello's nonce, so the
  // pairing proofs cover the value sent after the commitment.
  transcript_ = crypto::makeTranscript(hello_->deviceID, macID_, hello_->key, macKey,
                                       pairNonce.nonce, nonce_);
  std::string code = crypto::pairingCode(hello_->key, macKey, pairNonce.nonce, nonce_);
  std::vector<Event> events;
  events.emplace_back(Send{HandshakeMessage::pairReveal(nonce_)});
  events.emplace_back(ApprovePairing{hello_->deviceID, hello_->deviceName, std::move(code)});
  return events;
}

Result<std::vector<ServerHandshake::Event>> ServerHandshake::receivePairConfirm(
    const HandshakeMessage::PairConfirm& confirm) {
  // pairingSecret_ is set only by receivePairNonce, so a confirmation that arrives before the
  // pairing nonce is refused here.
  if (!pairingSecret_ || phoneConfirmed_) return HandshakeError::unexpectedMessage;
  if (!crypto::verifyProof(confirm.proof, crypto::pairPhoneLabel, *pairingSecret_, transcript_)) {
    return HandshakeError::badProof;
  }
  phoneConfirmed_ = true;
  return finishPairingIfReady();
}

std::vector<ServerHandshake::Event> ServerHandshake::approve(bool approved) {
  // An answer that comes before there is a code, after the handshake has ended or a second time
  // yields no events.
  if (isFinished_ || !pairingSecret_ || userApproved_) return {};
  if (!approved) return rejectAndFinish(RejectReason::denied);
  userApproved_ = true;
  return finishPairingIfReady();
}

// Called after the phone's confirmation and again after the user's approval. Whichever comes first
// gets an empty list, and the second completes the pairing.
std::vector<ServerHandshake::Event> ServerHandshake::finishPairingIfReady() {
  if (!phoneConfirmed_ || !userApproved_ || !pairingSecret_ || !hello_) return {};
  isFinished_ = true;
  const Digest proof = crypto::makeProof(crypto::pairMacLabel, *pairingSecret_, transcript_);
  std::vector<Event> events;
  // The order matters because events are carried out in sequence: the host's proof goes out and
  // the secret is stored before Finish closes the connection.
  events.emplace_back(Send{HandshakeMessage::pairAccepted(toBytes(proof))});
  events.emplace_back(Paired{hello_->deviceID, hello_->deviceName, *pairingSecret_});
  events.emplace_back(Finish{});
  return events;
}

// The id is only claimed at this stage: the phone proves it holds the secret in receiveFinish,
// which ends the handshake when it succeeds.
std::optional<std::string> ServerHandshake::resumingDeviceID() const {
  if (isFinished_ || !hello_ || hello_->mode != ClientHello::Mode::resume || !resumeSecret_) {
    return std::nullopt;
  }
  return hello_->deviceID;
}

// Dereferences hello_ without a check, so callers must first make sure a hello has arrived.
Result<Key256> ServerHandshake::agreeWithPhone() const {
  if (!key_) return HandshakeError::unexpectedMessage;
  auto phoneKey = parseX25519PublicKey(hello_->key);
  if (!phoneKey) return phoneKey.error();
  return key_->agree(*phoneKey);
}

// Sets the flag first, so later messages are refused and a late approve does nothing. The reject
// message precedes Finish so that the phone gets the reason before the connection closes.
std::vector<ServerHandshake::Event> ServerHandshake::rejectAndFinish(RejectReason reason) {
  isFinished_ = true;
  std::vector<Event> events;
  events.emplace_back(Send{HandshakeMessage::reject(reason)});
  events.emplace_back(Finish{});
  return events;
}

}  // namespace tapdeck
