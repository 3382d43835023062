/*
 * Drives the phone's half of the handshake as a phase machine: start() opens it, receive() hands
 * each host message to the method for its type, and each step returns events for the caller to
 * carry out. Resuming takes one host message, whose proof is checked before the phone answers with
 * its own and hands over the channel. Pairing goes from commitment to reveal to code, then waits
 * for confirm() and the host's final proof. The reveal step fills pairingSecret_ and
 * pairingTranscript_, which both later steps rely on, so the phase checks also guarantee that
 * those fields are set.
 */
#include "transport/client_handshake.hpp"

#include <algorithm>
#include <utility>

#include "transport/crypto.hpp"

namespace tapdeck {

namespace {

// As long as the host's nonce; the host accepts any length.
constexpr std::size_t phoneNonceSize = 32;

Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Emplacing moves the events into the vector; an initializer list would copy them, since its
// elements are const.
template <class... Events>
std::vector<ClientHandshake::Event> eventList(Events&&... events) {
  std::vector<ClientHandshake::Event> list;
  list.reserve(sizeof...(Events));
  (list.emplace_back(std::forward<Events>(events)), ...);
  return list;
}

}  // namespace

ClientHandshake::ClientHandshake(std::string deviceID, std::string deviceName, Mode mode)
    : ClientHandshake(std::move(deviceID), std::move(deviceName), std::move(mode),
                      X25519KeyPair::generate(), crypto::randomBytes(phoneNonceSize),
                      crypto::randomBytes(phoneNonceSize)) {}

ClientHandshake::ClientHandshake(std::string deviceID, std::string deviceName, Mode mode,
                                 X25519KeyPair key, Bytes nonce, Bytes pairingNonce)
    : deviceID_(std::move(deviceID)),
      deviceName_(std::move(deviceName)),
      mode_(std::move(mode)),
      key_(std::move(key)),
      nonce_(std::move(nonce)),
      pairingNonce_(std::move(pairingNonce)) {}

// Only a created handshake changes phase here. A second call returns a hello with the same key and
// nonce and does not rewind an attempt under way.
HandshakeMessage ClientHandshake::start() {
  if (phase_ == Phase::created) phase_ = Phase::awaitingHost;
  ClientHello hello;
  hello.mode =
      std::holds_alternative<Pair>(mode_) ? ClientHello::Mode::pair : ClientHello::Mode::resume;
  hello.deviceID = deviceID_;
  hello.deviceName = deviceName_;
  hello.key = toBytes(key_.publicKey());
  hello.nonce = nonce_;
  return HandshakeMessage::clientHello(std::move(hello));
}

Result<std::vector<ClientHandshake::Event>> ClientHandshake::receive(
    const HandshakeMessage& message) {
  using M = HandshakeMessage;
  // This early return skips the phase change at the end, so a message that arrives before start()
  // is refused without ending the attempt.
  if (phase_ == Phase::created || phase_ == Phase::finished) {
    return HandshakeError::unexpectedMessage;
  }
  auto result = std::visit(
      [this](const auto& payload) -> Result<std::vector<Event>> {
        using Case = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Case, M::ServerHello>) {
          return receiveServerHello(payload);
        } else if constexpr (std::is_same_v<Case, M::PairCommit>) {
          return receivePairCommit(payload);
        } else if constexpr (std::is_same_v<Case, M::PairReveal>) {
          return receivePairReveal(payload);
        } else if constexpr (std::is_same_v<Case, M::PairAccepted>) {
          return receivePairAccepted(payload);
        } else if constexpr (std::is_same_v<Case, M::Reject>) {
          // A refusal is accepted in every phase between start() and the end, and is reported as
          // an event rather than an error.
          phase_ = Phase::finished;
          return eventList(Rejected{payload.reason});
        } else {
          return HandshakeError::unexpectedMessage;  // a message only the phone sends
        }
      },
      message.value);
  // The handlers return errors without touching the phase, and this line ends the attempt for all
  // of them. After a bad commitment, for example, the phase goes from awaitingReveal to finished,
  // and trying again takes a new object.
  if (!result) phase_ = Phase::finished;
  return result;
}

Result<std::vector<ClientHandshake::Event>> ClientHandshake::confirm() {
  if (phase_ != Phase::showingCode) return HandshakeError::unexpectedMessage;
  phase_ = Phase::awaitingAccepted;
  // Host and phone prove the same secret over the same transcript, so only the label tells the
  // proofs apart and keeps one from passing as the other.
  const Digest proof =
      crypto::makeProof(crypto::pairPhoneLabel, pairingSecret_, pairingTranscript_);
  return eventList(Send{HandshakeMessage::pairConfirm(toBytes(proof))});
}

Result<std::vector<ClientHandshake::Event>> ClientHandshake::receiveServerHello(
    const HandshakeMessage::ServerHello& hello) {
  const auto* resume = std::get_if<Resume>(&mode_);
  // In pair mode resume is null, so a host that answers a pairing hello with a serverHello is
  // refused.
  if (phase_ != Phase::awaitingHost || !resume) return HandshakeError::unexpectedMessage;
  if (hello.macID != resume->macID) return HandshakeError::wrongMac;

  // The phone puts in its own ID, key and nonce as it sent them, and the host's as they arrived.
  // If either side saw a different key or nonce, the transcripts differ and the proof check fails.
  const Digest transcript = crypto::makeTranscript(deviceID_, hello.macID, key_.publicKey(),
                                                   hello.key, nonce_, hello.nonce);
  if (!crypto::verifyProof(hello.proof, crypto::serverProofLabel, resume->secret, transcript)) {
    return HandshakeError::badProof;
  }
  macID_ = hello.macID;
  macName_ = hello.macName;
  macKey_ = hello.key;
  auto shared = agreeWithMac();
  if (!shared) return shared.error();
  // The stored secret salts the derivation, so the channel keys depend on it as well as on this
  // connection's key agreement. The two labels give each direction its own key.
  const ByteView salt = resume->secret.bytes();
  const Key256 phoneToMac = crypto::deriveKey(crypto::c2sLabel, *shared, salt, transcript);
  const Key256 macToPhone = crypto::deriveKey(crypto::s2cLabel, *shared, salt, transcript);
  const Digest proof = crypto::makeProof(crypto::clientProofLabel, resume->secret, transcript);
  phase_ = Phase::finished;
  // The order matters: clientFinish has to leave as a plain frame, because frames after
  // Established are sealed.
  return eventList(
      Send{HandshakeMessage::clientFinish(toBytes(proof))},
      Established{std::make_shared<SecureChannel>(phoneToMac, macToPhone), macID_, macName_});
}

Result<std::vector<ClientHandshake::Event>> ClientHandshake::receivePairCommit(
    const HandshakeMessage::PairCommit& commit) {
  if (phase_ != Phase::awaitingHost || !std::holds_alternative<Pair>(mode_)) {
    return HandshakeError::unexpectedMessage;
  }
  // The host's key is fixed here, before the phone's nonce leaves; the reveal brings only a nonce.
  // The commitment can't be checked until then, so it is just stored.
  macID_ = commit.macID;
  macName_ = commit.macName;
  macKey_ = commit.key;
  commitment_ = commit.commitment;
  phase_ = Phase::awaitingReveal;
  return eventList(Send{HandshakeMessage::pairNonce(pairingNonce_)});
}

Result<std::vector<ClientHandshake::Event>> ClientHandshake::receivePairReveal(
    const HandshakeMessage::PairReveal& reveal) {
  if (phase_ != Phase::awaitingReveal) return HandshakeError::unexpectedMessage;
  const ByteView phoneKey = key_.publicKey();
  const Digest expected = crypto::makeCommitment(reveal.nonce, macKey_, phoneKey);
  // The comparison covers length too, so a commitment that is not 32 bytes long fails here.
  if (!std::ranges::equal(expected, commitment_)) return HandshakeError::badCommitment;

  auto shared = agreeWithMac();
  if (!shared) return shared.error();
  pairingSecret_ =
      crypto::derivePairingSecret(*shared, pairingNonce_, reveal.nonce, deviceID_, macID_);
  // Pairing uses pairingNonce_ where resuming uses the hello's nonce_; the host must build its
  // transcript from the same one.
  pairingTranscript_ =
      crypto::makeTranscript(deviceID_, macID_, phoneKey, macKey_, pairingNonce_, reveal.nonce);
  // From here until confirm() the only host message accepted is a reject. A pairAccepted that
  // comes before the user has confirmed ends the attempt.
  phase_ = Phase::showingCode;
  return eventList(ShowCode{crypto::pairingCode(phoneKey, macKey_, pairingNonce_, reveal.nonce)});
}

Result<std::vector<ClientHandshake::Event>> ClientHandshake::receivePairAccepted(
    const HandshakeMessage::PairAccepted& accepted) {
  if (phase_ != Phase::awaitingAccepted) return HandshakeError::unexpectedMessage;
  // The secret is handed out only once the host has proved that it derived the same one.
  if (!crypto::verifyProof(accepted.proof, crypto::pairMacLabel, pairingSecret_,
                           pairingTranscript_)) {
    return HandshakeError::badProof;
  }
  phase_ = Phase::finished;
  return eventList(Paired{macID_, macName_, pairingSecret_});
}

// Needs macKey_ to be set by the calling step or an earlier one. Pairing stores the key unparsed,
// so a malformed key is reported at the reveal, not at the commitment.
Result<Key256> ClientHandshake::agreeWithMac() const {
  auto macKey = parseX25519PublicKey(macKey_);
  if (!macKey) return macKey.error();
  return key_.agree(*macKey);
}

}  // namespace tapdeck
