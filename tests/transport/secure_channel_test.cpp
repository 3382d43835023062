/*
 * Compares the channel's records with libsodium's ChaCha20-Poly1305 called directly, so the
 * expected bytes do not come from the code under test. The fixture crosses two keys between a pair
 * of channels, so that what one seals the other can open. Each channel keeps a send and a receive
 * counter; a counter supplies the nonce for its direction and moves on only after a success. Most
 * tests follow those counters through good, damaged, reordered and refused records. The last ones
 * start near the top of the counter range and seal from several threads at once.
 */
#include "transport/secure_channel.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transport/crypto_error.hpp"
#include "transport/hex.hpp"

namespace tapdeck {
namespace {

using testing::fromHex;
using testing::textBytes;

// The exhaustion test starts one below this value, which leaves exactly two seals.
constexpr std::uint64_t lastCounter = std::numeric_limits<std::uint64_t>::max();

// Unwraps the result unchecked, so the input must be one that fromBytes accepts; callers here pass
// the 32 bytes of pattern().
Key256 channelKey(const Bytes& bytes) { return Key256::fromBytes(bytes).value(); }

// Steps by 7 modulo 256, so bytes within a key differ and another start gives another key.
// pattern(0x90) begins 90 97 9e and wraps to 00 at index 16.
Bytes pattern(std::uint8_t start) {
  Bytes out(32);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(start + 7 * i);
  return out;
}

// The cipher called directly, with every input spelled out: the reference the channel's
// records are compared with.
Bytes directSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext,
                 const Bytes& ad = {}) {
  Bytes out(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  // EXPECT rather than ASSERT, because ASSERT macros can't be used in a function that returns a
  // value.
  EXPECT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, plaintext.data(),
                                                      plaintext.size(), ad.data(), ad.size(),
                                                      nullptr, nonce.data(), key.data()),
            0);
  EXPECT_EQ(length, out.size());
  return out;
}

// Returns failure instead of reporting it, so a caller can try nonces until one fits.
bool directOpens(const Bytes& key, const Bytes& nonce, const Bytes& record) {
  Bytes out(record.size());
  unsigned long long length = 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, record.data(),
                                                   record.size(), nullptr, 0, nonce.data(),
                                                   key.data()) == 0;
}

Bytes nonceBytes(std::uint64_t counter) {
  Bytes nonce(12, 0);
  // Writes the lowest byte last and works backwards, leaving bytes 0 to 3 zero. For counter 258,
  // byte 11 becomes 2 and byte 10 becomes 1.
  for (int i = 11; i >= 4; --i, counter >>= 8) nonce[i] = static_cast<std::uint8_t>(counter);
  return nonce;
}

// Ties directSeal to a published vector before other tests use it as their reference. This is also
// the call that passes associated data.
TEST(ChaCha20Poly1305, MatchesRfc8439AeadVector) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const Bytes nonce = fromHex("07000000 4041424344454647");
  const Bytes ad = fromHex("50515253c0c1c2c3c4c5c6c7");
  const Bytes plaintext = textBytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  const Bytes expected = fromHex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");  // ciphertext, then the tag
  EXPECT_EQ(directSeal(key, nonce, plaintext, ad), expected);
}

// Eight different counter bytes make any swap in their order visible.
TEST(SecureChannelNonce, IsFourZeroBytesThenTheCounterBigEndian) {
  const auto n = SecureChannel::nonce(0x0102030405060708ull);
  EXPECT_EQ(Bytes(n.begin(), n.end()), fromHex("00000000 0102030405060708"));
}

class SecureChannelTest : public ::testing::Test {
 protected:
  // The keys must stay above the channels: members are initialised in declaration order, and the
  // channels read them. The first constructor argument is the sending key, the second the
  // receiving key.
  const Bytes macToPhone = pattern(0x10);
  const Bytes phoneToMac = pattern(0x90);
  SecureChannel mac{channelKey(macToPhone), channelKey(phoneToMac)};
  SecureChannel phone{channelKey(phoneToMac), channelKey(macToPhone)};
};

// The same message sealed twice gives two different records, because the counter has moved from 0
// to 1 in between.
TEST_F(SecureChannelTest, RecordIsCiphertextAndTagUnderTheCounterNonce) {
  const Bytes message = textBytes("{\"type\":\"ping\"}");
  const Bytes first = mac.seal(message).value();
  const Bytes second = mac.seal(message).value();
  EXPECT_EQ(first, directSeal(macToPhone, fromHex("000000000000000000000000"), message));
  EXPECT_EQ(second, directSeal(macToPhone, fromHex("000000000000000000000001"), message));
  EXPECT_EQ(first.size(), message.size() + SecureChannel::tagSize);
  EXPECT_EQ(mac.sendCounter(), 2u);
  EXPECT_EQ(mac.receiveCounter(), 0u);
}

TEST_F(SecureChannelTest, EachSideOpensWhatTheOtherSealed) {
  const Bytes hello = textBytes("hello phone");
  const Bytes reply = textBytes("hello mac");
  EXPECT_EQ(phone.open(mac.seal(hello).value()).value(), hello);
  EXPECT_EQ(mac.open(phone.seal(reply).value()).value(), reply);
  // The mac's second record uses counter 1, and the phone expects 1: the reply sent in between
  // used the other direction's counters.
  EXPECT_EQ(phone.open(mac.seal(reply).value()).value(), reply);

  // Nor does a side open its own records: the directions have different keys.
  EXPECT_EQ(mac.open(mac.seal(hello).value()).error(), VorelCryptoError::decryptionFailed);
}

TEST_F(SecureChannelTest, EmptyPlaintextIsATagOnlyRecord) {
  const Bytes record = mac.seal({}).value();
  EXPECT_EQ(record.size(), 16u);
  const auto opened = phone.open(record);
  // An empty plaintext is a success, so ok() must be checked to tell it from a failure.
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

// If a rejected record advanced the receive counter, the receiver would fall out of step with the
// sender and refuse the good records that follow.
TEST_F(SecureChannelTest, RejectedRecordLeavesBothCountersWhereTheyWere) {
  const Bytes message = textBytes("move 3 4");
  const Bytes good = mac.seal(message).value();
  // A valid record of the minimum length, from which the 15-byte and wrong-tag cases are made.
  const Bytes emptyRecord = directSeal(macToPhone, nonceBytes(0), {});
  ASSERT_TRUE(phone.seal(textBytes("unrelated")).ok());  // phone's send counter is now 1

  struct Case {
    const char* name;
    Bytes record;
  };
  // Takes its bytes by value, so the records it alters stay intact for the other cases.
  auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
  };
  Bytes longer = good;
  longer.push_back(0);
  const Case cases[] = {
      {"15 bytes", Bytes(emptyRecord.begin(), emptyRecord.end() - 1)},
      {"16 bytes, wrong tag", flipped(emptyRecord, 15)},
      {"empty", Bytes{}},
      {"ciphertext altered", flipped(good, 0)},
      {"tag altered", flipped(good, good.size() - 1)},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"extended", longer},
      {"wrong direction's key", directSeal(phoneToMac, nonceBytes(0), message)},
      {"next counter's record", directSeal(macToPhone, nonceBytes(1), message)},
  };
  // All cases run against one phone, so a counter moved by an earlier case would show in the later
  // ones.
  for (const Case& c : cases) {
    EXPECT_EQ(phone.open(c.record).error(), VorelCryptoError::decryptionFailed) << c.name;
    EXPECT_EQ(phone.receiveCounter(), 0u) << c.name;
    EXPECT_EQ(phone.sendCounter(), 1u) << c.name;
  }
  EXPECT_EQ(phone.open(good).value(), message);  // the expected record still opens
  EXPECT_EQ(phone.receiveCounter(), 1u);
}

TEST_F(SecureChannelTest, RecordsOpenOnlyInOrderAndOnlyOnce) {
  std::vector<Bytes> records;
  for (const char* text : {"zero", "one", "two"})
    records.push_back(mac.seal(textBytes(text)).value());

  EXPECT_EQ(phone.open(records[0]).value(), textBytes("zero"));
  // open tries only the counter it expects, here 1. Records 2 and 0 both fail under it and leave
  // it at 1, which is why record 1 still opens next.
  EXPECT_EQ(phone.open(records[2]).error(), VorelCryptoError::decryptionFailed);  // 1 skipped
  EXPECT_EQ(phone.open(records[0]).error(), VorelCryptoError::decryptionFailed);  // replayed
  EXPECT_EQ(phone.open(records[1]).value(), textBytes("one"));
  EXPECT_EQ(phone.open(records[2]).value(), textBytes("two"));
}

TEST_F(SecureChannelTest, IntoCallerBuffersInPlace) {
  const Bytes message = textBytes("screen packet bytes");
  Bytes buffer = message;
  // Grow the buffer before taking the view of the plaintext, as a resize may move the storage.
  buffer.resize(message.size() + SecureChannel::tagSize);

  const auto sealed = mac.sealInto(ByteView(buffer).first(message.size()), buffer);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(*sealed, buffer.size());
  EXPECT_EQ(buffer, directSeal(macToPhone, nonceBytes(0), message));

  const auto opened = phone.openInto(buffer, buffer);
  ASSERT_TRUE(opened.ok());
  // The returned length marks the end of the plaintext; the 16 bytes after it are not part of the
  // message.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*opened)), message);
}

TEST_F(SecureChannelTest, TooSmallCallerBufferIsRefusedWithoutUsingANonce) {
  const Bytes message = textBytes("12345678");
  // One byte short: 8 of text and 16 of tag need 24, and this holds 23.
  Bytes small(message.size() + SecureChannel::tagSize - 1);
  EXPECT_EQ(mac.sealInto(message, small).error(), std::errc::no_buffer_space);
  EXPECT_EQ(mac.sendCounter(), 0u);

  const Bytes record = mac.seal(message).value();
  // Seven bytes for an eight-byte plaintext. As the counter stays put, the same record can be
  // opened again with enough room.
  EXPECT_EQ(phone.openInto(record, std::span(small).first(message.size() - 1)).error(),
            std::errc::no_buffer_space);
  EXPECT_EQ(phone.receiveCounter(), 0u);
  EXPECT_EQ(phone.open(record).value(), message);
}

TEST(SecureChannelExhaustion, LastCounterIsUsedOnceThenTheChannelRefuses) {
  const Bytes key = pattern(0x33);
  const Bytes other = pattern(0x44);
  SecureChannel sender(channelKey(key), channelKey(other), {.send = lastCounter - 1, .receive = 0});
  SecureChannel receiver(channelKey(other), channelKey(key),
                         {.send = 0, .receive = lastCounter - 1});

  const Bytes message = textBytes("late");
  const Bytes beforeLast = sender.seal(message).value();
  const Bytes last = sender.seal(message).value();
  EXPECT_EQ(last, directSeal(key, fromHex("00000000 ffffffffffffffff"), message));
  EXPECT_EQ(sender.seal(message).error(), CipherError::counterExhausted);
  Bytes buffer(64);
  EXPECT_EQ(sender.sealInto(message, buffer).error(), CipherError::counterExhausted);
  // The counter stays at its maximum instead of wrapping to 0, so its value alone doesn't show
  // that the channel is used up.
  EXPECT_EQ(sender.sendCounter(), lastCounter);

  EXPECT_EQ(receiver.open(beforeLast).value(), message);
  EXPECT_EQ(receiver.open(last).value(), message);
  // A record sealed under nonce 0, where a wrapped counter would land, is refused.
  EXPECT_EQ(receiver.open(directSeal(key, nonceBytes(0), message)).error(),
            VorelCryptoError::decryptionFailed);
  // Unlike sealing, opening past the last counter reports decryptionFailed, not counterExhausted.
  EXPECT_EQ(receiver.open(last).error(), VorelCryptoError::decryptionFailed);
}

TEST(SecureChannelConcurrency, ConcurrentSealsNeverShareANonce) {
  const Bytes key = pattern(0x55);
  SecureChannel channel(channelKey(key), channelKey(pattern(0x66)));
  constexpr int threads = 4;
  constexpr int perThread = 64;
  std::vector<std::vector<Bytes>> records(threads);
  {
    // The jthreads join when this scope ends, so the records and the counter are read only after
    // all workers are done.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          // Each worker appends to its own vector, so the channel is the only object they contend
          // for.
          records[t].push_back(channel.seal(textBytes(std::to_string(t * 1000 + i))).value());
        }
      });
    }
  }
  constexpr std::uint64_t total = threads * perThread;
  EXPECT_EQ(channel.sendCounter(), total);

  std::set<std::uint64_t> used;
  for (const auto& perWorker : records) {
    for (const Bytes& record : perWorker) {
      // Finds the nonce by trial. A record that opens under none adds nothing to used, so a final
      // size of 256 proves that 0 to 255 were each used once.
      for (std::uint64_t n = 0; n < total; ++n) {
        if (directOpens(key, nonceBytes(n), record)) {
          EXPECT_TRUE(used.insert(n).second) << "nonce " << n << " used twice";
          break;
        }
      }
    }
  }
  EXPECT_EQ(used.size(), total);
}

}  // namespace
}  // namespace tapdeck
