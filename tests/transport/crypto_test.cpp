/*
 * Checks the pairing and channel cryptography against published RFC vectors and against plain
 * second computations built in the tests, so a change of label, input order or length encoding
 * shows up here. Handshake inputs are hashed as length-prefixed parts into a transcript, a
 * commitment and a six-digit code, and the transcript then feeds the proofs and the channel keys.
 * Expected values come from literal label texts with libsodium's SHA-256, or from the HKDF
 * functions that the RFC 5869 vectors pin. Tests that generate keys or random bytes check
 * properties instead of exact values. No test depends on another having run.
 */
#include "transport/crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "transport/crypto_error.hpp"
#include "transport/hex.hpp"
#include "transport/hkdf.hpp"
#include "transport/x25519.hpp"

namespace tapdeck {
namespace {

using testing::fromHex;
using testing::textBytes;

// Digests and keys are both turned into Bytes so that results compare directly with fromHex output
// and with the helpers below.
Bytes toBytes(const Digest& digest) { return Bytes(digest.begin(), digest.end()); }
Bytes toBytes(const Key256& key) { return Bytes(key.bytes().begin(), key.bytes().end()); }

// The input must be exactly 32 bytes long: fromBytes gives no value for 31 or 33, and value()
// would then have nothing to return.
Key256 keyFrom(const Bytes& bytes) { return Key256::fromBytes(bytes).value(); }

// A second, deliberately plain rendering of the length-prefixed digest: build the whole
// byte stream, then hash it once.
Bytes sha256OfPrefixedParts(const std::vector<Bytes>& parts) {
  Bytes stream;
  for (const Bytes& part : parts) {
    // The length goes in as 32 bits, most significant byte first: a part of 300 bytes (0x12c) gets
    // the prefix 00 00 01 2c. An empty part still adds four zero bytes, so it counts in the
    // digest.
    const auto n = static_cast<std::uint32_t>(part.size());
    stream.insert(stream.end(),
                  {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    stream.insert(stream.end(), part.begin(), part.end());
  }
  Bytes digest(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(digest.data(), stream.data(), stream.size());
  return digest;
}

// The inputs of one pairing, as both ends would see them.
struct HandshakeInputs {
  std::string deviceID = "A1B2C3D4-phone";
  std::string macID = "M9-host-7f3a";
  // Every key and nonce has its own fill byte, so two of them passed in the wrong order give a
  // different digest instead of going unnoticed.
  Bytes phoneKey = Bytes(32, 0x11);
  Bytes macKey = Bytes(32, 0x22);
  Bytes phoneNonce = Bytes(32, 0x33);
  Bytes macNonce = Bytes(32, 0x44);

  Digest transcript() const {
    return crypto::makeTranscript(deviceID, macID, phoneKey, macKey, phoneNonce, macNonce);
  }
  std::string code() const { return crypto::pairingCode(phoneKey, macKey, phoneNonce, macNonce); }
};

TEST(HashParts, PrefixesEveryPartWithItsBigEndianLength) {
  // The documented example: "ab" then an empty part.
  const Bytes stream = fromHex("00000002 6162 00000000");
  Bytes expected(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(expected.data(), stream.data(), stream.size());
  EXPECT_EQ(toBytes(crypto::hashParts({crypto::bytesOf("ab"), crypto::bytesOf("")})), expected);

  // Without the lengths both sides would hash the same three bytes "abc"; the prefixes 2, 1
  // against 1, 2 keep them apart.
  EXPECT_NE(crypto::hashParts({crypto::bytesOf("ab"), crypto::bytesOf("c")}),
            crypto::hashParts({crypto::bytesOf("a"), crypto::bytesOf("bc")}));

  // A part longer than one SHA-256 block, whose length needs two prefix bytes.
  const Bytes longPart(300, 0x5a);
  // The length 300 is 0x012c, so a prefix with its bytes reversed or cut to one byte would give
  // another digest.
  EXPECT_EQ(toBytes(crypto::hashParts({longPart, crypto::bytesOf("x")})),
            sha256OfPrefixedParts({longPart, textBytes("x")}));
}

// Each digest is rebuilt from a literal label and an explicit list of parts. Both ends must hash
// the same order, so reordering the parts is a protocol change even if every other test still
// passes.
TEST(HandshakeDigests, HashTheirLabelAndInputsInTheDocumentedOrder) {
  const HandshakeInputs in;
  EXPECT_EQ(
      toBytes(in.transcript()),
      sha256OfPrefixedParts({textBytes("td-trans"), textBytes(in.deviceID), textBytes(in.macID),
                             in.phoneKey, in.macKey, in.phoneNonce, in.macNonce}));
  // The commitment takes the nonce first and then the mac key before the phone key, while the
  // transcript and the code put the phone key first.
  EXPECT_EQ(
      toBytes(crypto::makeCommitment(in.macNonce, in.macKey, in.phoneKey)),
      sha256OfPrefixedParts({textBytes("td-commit-v2"), in.macNonce, in.macKey, in.phoneKey}));

  const Bytes d = sha256OfPrefixedParts(
      {textBytes("td-code-v2"), in.phoneKey, in.macKey, in.phoneNonce, in.macNonce});
  // The code is the digest's first four bytes read as a big-endian number, reduced modulo 1000000.
  // Bytes 00 0f 42 6a give 1000042, which leaves 42 and prints as "000042".
  const unsigned v =
      (unsigned{d[0]} << 24) | (unsigned{d[1]} << 16) | (unsigned{d[2]} << 8) | unsigned{d[3]};
  char expected[16];
  std::snprintf(expected, sizeof expected, "%06u", v % 1000000u);
  EXPECT_EQ(in.code(), expected);
}

// Applies one change at a time to a copy of the same base inputs. A field left out of the
// transcript would give the base digest again and fail under that field's name.
TEST(HandshakeDigests, AnySingleChangedInputChangesTranscriptAndCode) {
  const HandshakeInputs base;
  struct Change {
    const char* name;
    bool entersCode;  // the code hashes keys and nonces only
    void (*apply)(HandshakeInputs&);
  };
  const Change changes[] = {
      {"deviceID", false, [](HandshakeInputs& in) { in.deviceID.back() ^= 1; }},
      {"macID", false, [](HandshakeInputs& in) { in.macID.front() ^= 1; }},
      {"phoneKey", true, [](HandshakeInputs& in) { in.phoneKey[31] ^= 1; }},
      {"macKey", true, [](HandshakeInputs& in) { in.macKey[0] ^= 0x80; }},
      {"phoneNonce", true, [](HandshakeInputs& in) { in.phoneNonce[16] ^= 1; }},
      {"macNonce", true, [](HandshakeInputs& in) { in.macNonce[5] ^= 1; }},
      // Moving a byte across a part boundary keeps the concatenation but not the digest.
      {"boundary", false,
       [](HandshakeInputs& in) {
         // The insert has to come before pop_back, because it reads the byte that pop_back
         // removes. The ids become "A1B2C3D4-phon" and "eM9-host-7f3a", with the same joined text
         // as before.
         in.macID.insert(in.macID.begin(), in.deviceID.back());
         in.deviceID.pop_back();
       }},
  };
  // Because the set starts with the base transcript and keeps every new one, insert reports a
  // clash with the base and also with any earlier change.
  std::set<Digest> transcripts{base.transcript()};
  for (const Change& change : changes) {
    HandshakeInputs in = base;
    change.apply(in);
    EXPECT_TRUE(transcripts.insert(in.transcript()).second) << change.name;
    // Only rows marked as entering the code compare codes. Six digits leave a chance of about one
    // in a million that two inputs collide, but the inputs are fixed, so the result is the same on
    // each run.
    if (change.entersCode) {
      EXPECT_NE(in.code(), base.code()) << change.name;
    }
  }
  // Same inputs, same results: both ends agree.
  EXPECT_EQ(HandshakeInputs{}.transcript(), base.transcript());
  EXPECT_EQ(HandshakeInputs{}.code(), base.code());
}

TEST(PairingCode, IsSixDigitsWithLeadingZeros) {
  // The cases sit around the modulus: 999999 is the largest value printed unchanged, 1000000 wraps
  // to zero, and 1099999 leaves 99999, which needs one leading zero. The first value is the
  // largest a 32-bit number can hold.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {4294967295u, "967295"}, {1000000u, "000000"}, {42u, "000042"},
      {0u, "000000"},          {999999u, "999999"},  {1099999u, "099999"},
  };
  for (const auto& [value, code] : cases) {
    EXPECT_EQ(crypto::formatPairingCode(value), code) << value;
  }
}

// The texts are written out here, not taken from the code: a phone compiled elsewhere uses
// these exact bytes, and a typo in one breaks every paired phone.
TEST(Labels, AreTheTenFixedTexts) {
  const std::pair<std::string_view, std::string_view> labels[] = {
      {crypto::transcriptLabel, "td-trans"},
      {crypto::commitLabel, "td-commit-v2"},
      {crypto::codeLabel, "td-code-v2"},
      {crypto::serverProofLabel, "td-srv-proof"},
      {crypto::clientProofLabel, "td-cli-proof"},
      {crypto::pairPhoneLabel, "td-pair-phone-v2"},
      {crypto::pairMacLabel, "td-pair-mac-v2"},
      {crypto::c2sLabel, "td-c2s-v2"},
      {crypto::s2cLabel, "td-s2c-v2"},
      {crypto::pairingInfoLabel, "td-pair-secret-2|"},
  };
  // The labels separate the uses of one hash or key. If two were equal, a proof or key made for
  // one role would also fit the other, so the set must keep all ten.
  std::set<std::string_view> distinct;
  for (const auto& [label, text] : labels) {
    EXPECT_EQ(label, text);
    distinct.insert(label);
  }
  EXPECT_EQ(distinct.size(), 10u);
}

// One HMAC-SHA-256 case: key and data as raw bytes, the expected mac as hex text.
struct HmacVector {
  const char* name;
  Bytes key;
  Bytes data;
  const char* mac;
};

// The names are the RFC's own case numbers. Keys run from 4 to 131 bytes; those of cases 6 and 7
// are longer than the 64-byte SHA-256 block, so HMAC hashes them before use.
std::vector<HmacVector> rfc4231Vectors() {
  return {
      {"case 1", Bytes(20, 0x0b), textBytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", textBytes("Jefe"), textBytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", Bytes(20, 0xaa), Bytes(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", Bytes(131, 0xaa),
       textBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", Bytes(131, 0xaa),
       textBytes("This is a test using a larger than block-size key and a larger than block-size "
                 "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
}

TEST(Hmac, MatchesRfc4231) {
  for (const HmacVector& v : rfc4231Vectors()) {
    // HKDF's extract step is HMAC keyed with the salt, of any length.
    EXPECT_EQ(toBytes(hkdfSha256Extract(v.key, v.data)), fromHex(v.mac)) << v.name;

    // A proof is HMAC over label then data with a 32-byte key. HMAC pads shorter keys with
    // zeros, so the RFC's short keys become 32-byte keys by zero padding.
    if (v.key.size() <= Key256::size) {
      // Padding to 32 bytes leaves the mac unchanged because HMAC itself fills a short key with
      // zeros up to 64 bytes. The 131-byte keys cannot be brought to 32 bytes this way and are
      // tested through the extract step only.
      Bytes padded = v.key;
      padded.resize(Key256::size, 0);
      // The message is cut after four bytes to play label and data: "Hi There" becomes "Hi T" and
      // "here". The mac matches only if makeProof joins the two with nothing between them, unlike
      // hashParts. Every vector's data must be at least four bytes long.
      const std::string_view label(reinterpret_cast<const char*>(v.data.data()), 4);
      const ByteView rest = ByteView(v.data).subspan(4);
      EXPECT_EQ(toBytes(crypto::makeProof(label, keyFrom(padded), rest)), fromHex(v.mac)) << v.name;
    }
  }
}

// Starts from one proof that verifies, then changes the label, the key, the data, the proof or its
// length one at a time, so each refusal has a single cause.
TEST(Proof, VerifiesOnlyWithTheSameLabelKeyAndData) {
  const Key256 secret = keyFrom(Bytes(32, 0x42));
  const Digest transcript = HandshakeInputs{}.transcript();
  const Digest proof = crypto::makeProof(crypto::serverProofLabel, secret, transcript);
  EXPECT_TRUE(crypto::verifyProof(proof, crypto::serverProofLabel, secret, transcript));

  EXPECT_FALSE(crypto::verifyProof(proof, crypto::clientProofLabel, secret, transcript));
  // The two pairing labels must not be interchangeable either, or one side's proof could be sent
  // back as the other's.
  const Digest phoneProof = crypto::makeProof(crypto::pairPhoneLabel, secret, transcript);
  EXPECT_FALSE(crypto::verifyProof(phoneProof, crypto::pairMacLabel, secret, transcript));
  EXPECT_FALSE(
      crypto::verifyProof(proof, crypto::serverProofLabel, keyFrom(Bytes(32, 0x43)), transcript));
  Digest otherTranscript = transcript;
  otherTranscript[0] ^= 1;
  EXPECT_FALSE(crypto::verifyProof(proof, crypto::serverProofLabel, secret, otherTranscript));

  Bytes altered = toBytes(proof);
  // Flipping one bit of the last byte catches a comparison that stops early.
  altered[31] ^= 0x01;
  EXPECT_FALSE(crypto::verifyProof(altered, crypto::serverProofLabel, secret, transcript));
  // The sizes 33 and 64 begin with the complete valid proof, and 16 and 31 are cut from its start,
  // so comparing only the common bytes would wrongly accept them. Size 0 would pass with no
  // comparison at all.
  for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
    Bytes wrongLength = toBytes(proof);
    wrongLength.resize(size, 0);
    EXPECT_FALSE(crypto::verifyProof(wrongLength, crypto::serverProofLabel, secret, transcript))
        << size;
  }
}

TEST(Hkdf, MatchesRfc5869) {
  struct Vector {
    const char* name;
    Bytes ikm, salt, info;
    const char* prk;
    const char* okm;
  };
  // Builds the RFC's runs of consecutive bytes: range(0xf0, 10) is f0 to f9, and range(0xb0, 80)
  // ends at ff.
  auto range = [](std::uint8_t from, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
  };
  const Vector vectors[] = {
      {"case 1", Bytes(22, 0x0b), range(0x00, 13), range(0xf0, 10),
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", range(0x00, 80), range(0x60, 80), range(0xb0, 80),
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3", Bytes(22, 0x0b), Bytes{}, Bytes{},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Vector& v : vectors) {
    // Extract and expand are checked separately, so a failure shows which step is wrong. Extract
    // takes the salt first, then the key material.
    const Digest prk = hkdfSha256Extract(v.salt, v.ikm);
    EXPECT_EQ(toBytes(prk), fromHex(v.prk)) << v.name;

    const Bytes expected = fromHex(v.okm);
    // The buffer's size is the requested output length. It is 42 bytes in cases 1 and 3 and 82 in
    // case 2, so neither is a multiple of the 32-byte hash and the last block must be cut.
    Bytes whole(expected.size());
    const std::array<ByteView, 1> info{v.info};
    ASSERT_TRUE(hkdfSha256Expand(prk, info, whole)) << v.name;
    EXPECT_EQ(whole, expected) << v.name;

    // The info fed in two parts is the same info.
    const ByteView all(v.info);
    // Case 1 splits its ten info bytes into five and five; case 3 has no info and gives two empty
    // parts, which must add nothing.
    const std::array<ByteView, 2> split{all.first(all.size() / 2), all.subspan(all.size() / 2)};
    Bytes fromParts(expected.size());
    ASSERT_TRUE(hkdfSha256Expand(prk, split, fromParts)) << v.name;
    EXPECT_EQ(fromParts, expected) << v.name;
  }

  // RFC 5869 limits the output to 255 blocks of 32 bytes, since the block counter is a single
  // byte. One byte past the limit must be refused before anything is written, which the 0xee fill
  // shows.
  Bytes tooLong(hkdfSha256MaxOutput + 1, 0xee);
  const Digest prk{};
  EXPECT_FALSE(hkdfSha256Expand(prk, {}, tooLong));
  EXPECT_EQ(tooLong, Bytes(hkdfSha256MaxOutput + 1, 0xee));
}

// HKDF of the shared secret with an info made of concatenated texts, the plain way.
Bytes hkdf32(const Key256& ikm, const Bytes& salt, const Bytes& info) {
  const Digest prk = hkdfSha256Extract(salt, ikm.bytes());
  Bytes out(32);
  const std::array<ByteView, 1> parts{info};
  // This is an EXPECT because gtest's ASSERT macros need a function that returns void. After a
  // failure the caller still gets a 32-byte result to compare.
  EXPECT_TRUE(hkdfSha256Expand(prk, parts, out));
  return out;
}

// Both directions share the same secret, salt and transcript, so the label alone must keep their
// keys apart.
TEST(DeriveKey, ChannelKeysDifferOnlyByTheirLabel) {
  const Key256 shared = keyFrom(Bytes(32, 0x5c));
  const Bytes storedSecret(32, 0x77);
  const Digest transcript = HandshakeInputs{}.transcript();

  const Key256 c2s = crypto::deriveKey(crypto::c2sLabel, shared, storedSecret, transcript);
  const Key256 s2c = crypto::deriveKey(crypto::s2cLabel, shared, storedSecret, transcript);
  EXPECT_FALSE(c2s == s2c);

  // The info is the label followed directly by the 32 transcript bytes, without length prefixes;
  // the stored secret serves as the salt.
  Bytes info = textBytes("td-c2s-v2");
  info.insert(info.end(), transcript.begin(), transcript.end());
  EXPECT_EQ(toBytes(c2s), hkdf32(shared, storedSecret, info));
}

TEST(DeriveKey, PairingSecretUsesBothNoncesAsSaltAndTheIdsAsInfo) {
  const Key256 shared = keyFrom(Bytes(32, 0x5c));
  const Bytes pairNonce(32, 0x01);
  const Bytes macNonce(32, 0x02);

  const Bytes info = textBytes("td-pair-secret-2|A1|M9");
  // Guards the literal itself: 17 bytes of label with its bar, then "A1", a bar and "M9" make 22.
  ASSERT_EQ(info.size(), 22u);
  // The salt is the pairing nonce followed by the mac nonce, 64 bytes in that order.
  Bytes salt = pairNonce;
  salt.insert(salt.end(), macNonce.begin(), macNonce.end());

  const Key256 secret = crypto::derivePairingSecret(shared, pairNonce, macNonce, "A1", "M9");
  EXPECT_EQ(toBytes(secret), hkdf32(shared, salt, info));
  // Moving a character between the ids changes the secret; so does swapping the nonces.
  EXPECT_FALSE(secret == crypto::derivePairingSecret(shared, pairNonce, macNonce, "A", "1M9"));
  EXPECT_FALSE(secret == crypto::derivePairingSecret(shared, macNonce, pairNonce, "A1", "M9"));
}

// Runs the RFC's single scalar multiplications first, then a full exchange in which public keys
// are derived too.
TEST(X25519, MatchesRfc7748) {
  struct Vector {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Vector vectors[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The u-coordinate's top bit is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Vector& v : vectors) {
    // The scalars are given raw. X25519 clears the low three bits of the first byte and fixes the
    // top two bits of the last, so the output matches only if that happens between here and
    // agree().
    const auto pair = X25519KeyPair::fromPrivateKey(keyFrom(fromHex(v.scalar)));
    const auto peer = parseX25519PublicKey(fromHex(v.u));
    // Dereferencing a failed result would have no value to read, so ok() is asserted before each
    // use.
    ASSERT_TRUE(peer.ok());
    const auto shared = pair.agree(*peer);
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(toBytes(*shared), fromHex(v.out)) << v.scalar;
  }

  // Section 6.1: Alice and Bob.
  const auto alice = X25519KeyPair::fromPrivateKey(
      keyFrom(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")));
  const auto bob = X25519KeyPair::fromPrivateKey(
      keyFrom(fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")));
  EXPECT_EQ(toBytes(alice.publicKey()),
            fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(toBytes(bob.publicKey()),
            fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const Bytes k = fromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combines its own private key with the other's public key, and both must reach the
  // same published secret.
  EXPECT_EQ(toBytes(alice.agree(bob.publicKey()).value()), k);
  EXPECT_EQ(toBytes(bob.agree(alice.publicKey()).value()), k);
}

TEST(X25519, GeneratedPairsAgreeAndDiffer) {
  const auto mac = X25519KeyPair::generate();
  const auto phone = X25519KeyPair::generate();
  EXPECT_NE(mac.publicKey(), phone.publicKey());
  const auto a = mac.agree(phone.publicKey());
  const auto b = phone.agree(mac.publicKey());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(*a == *b);
}

// Covers two separate refusals: a wrong length fails in parsing, while a low-order point of the
// right length parses and fails only in agree().
TEST(X25519, RejectsMalformedAndLowOrderPublicKeys) {
  for (std::size_t size : {0u, 31u, 33u, 65u}) {
    EXPECT_EQ(parseX25519PublicKey(Bytes(size, 9)).error(), VorelCryptoError::invalidKey) << size;
  }

  const auto pair = X25519KeyPair::generate();
  const char* lowOrder[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // u = 0
      "0100000000000000000000000000000000000000000000000000000000000000",  // u = 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p
  };
  // A clamped scalar is a multiple of 8, so multiplying one of these points gives an all-zero
  // secret whatever the private key. Callers must therefore check the result of agree() even after
  // a successful parse.
  for (const char* hex : lowOrder) {
    const auto peer = parseX25519PublicKey(fromHex(hex));
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(pair.agree(*peer).error(), CipherError::keyAgreementFailed) << hex;
  }
}

TEST(RandomBytes, GivesTheRequestedCountOfFreshBytes) {
  // A count of zero is valid and gives an empty buffer.
  EXPECT_TRUE(crypto::randomBytes(0).empty());
  const Bytes a = crypto::randomBytes(crypto::macNonceSize);
  const Bytes b = crypto::randomBytes(crypto::macNonceSize);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);  // equal with probability 2^-256
}

// Pins the relative order of the numeric values, not the numbers themselves: invalidKey, then
// authenticationFailed, then decryptionFailed.
TEST(CryptoErrors, KeepTheirOrderAndCategory) {
  const std::error_code invalid = VorelCryptoError::invalidKey;
  const std::error_code decryption = VorelCryptoError::decryptionFailed;
  EXPECT_LT(invalid.value(), std::error_code(VorelCryptoError::authenticationFailed).value());
  EXPECT_LT(std::error_code(VorelCryptoError::authenticationFailed).value(), decryption.value());
  EXPECT_EQ(decryption.category(), vorelCryptoCategory());
  // Two error codes are equal only if value and category both match, so a failure of one enum must
  // not pass for one of the other.
  EXPECT_NE(std::error_code(CipherError::keyAgreementFailed), invalid);
  EXPECT_NE(invalid.message(), decryption.message());
}

TEST(Key256, AcceptsExactlyThirtyTwoBytes) {
  EXPECT_FALSE(Key256::fromBytes(Bytes(31, 1)).has_value());
  EXPECT_FALSE(Key256::fromBytes(Bytes(33, 1)).has_value());
  // Thirty-two different byte values make a reordered or dropped byte visible in the round trip.
  const Bytes raw = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(toBytes(keyFrom(raw)), raw);
  EXPECT_FALSE(keyFrom(raw) == keyFrom(Bytes(32, 0)));
}

}  // namespace
}  // namespace tapdeck
