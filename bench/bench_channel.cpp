// Sealing and opening one record through SecureChannel, beside the bare cipher calls on the
// same sizes. Each size has three rows:
//   SealOpen_RawAead/N      libsodium ChaCha20-Poly1305 (IETF) encrypt + decrypt, buffers reused
//   SealOpen_Channel/N      SecureChannel::seal + open (a fresh vector per record)
//   SealOpen_ChannelInto/N  SecureChannel::sealInto + openInto, buffers reused
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>

#include "transport/secure_channel.hpp"

namespace tapdeck {
namespace {

// Times a seal and open round trip of one record at three payload sizes, once with direct cipher
// calls and twice through a pair of channel objects. Keys, plaintext and channels are built before
// the timed loop, so an iteration pays only for the round trip and, in one variant, for the
// vectors it returns. Fixed fill bytes keep the input the same in every run.
Key256 fixedKey(std::uint8_t fill) {
  Key256 key;
  for (auto& byte : key.mutableBytes()) byte = fill;
  return key;
}

void SealOpen_RawAead(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium failed to start");
  const auto size = static_cast<std::size_t>(state.range(0));
  const Key256 key = fixedKey(0x42);
  Bytes plaintext(size, 0x5a);
  // Ciphertext is as long as the plaintext and the tag follows it, so 64 bytes of plaintext need
  // an 80-byte record.
  Bytes record(size + SecureChannel::tagSize);
  Bytes opened(size);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    // A new counter value gives each iteration its own nonce under the one key; decryption must
    // use the same nonce or the tag check fails.
    const auto nonce = SecureChannel::nonce(counter++);
    unsigned long long length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(record.data(), &length, plaintext.data(), size,
                                              nullptr, 0, nullptr, nonce.data(),
                                              key.bytes().data());
    if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &length, nullptr, record.data(),
                                                  record.size(), nullptr, 0, nonce.data(),
                                                  key.bytes().data()) != 0) {
      // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
      state.SkipWithError("decrypt failed");
      break;
    }
    // Exposing the buffer and clobbering memory keeps the compiler from dropping writes that
    // nothing reads.
    benchmark::DoNotOptimize(opened.data());
    benchmark::ClobberMemory();
  }
  // Plaintext bytes count once per round trip, without the tag: a 1024-byte iteration adds 1024,
  // though it both encrypts and decrypts.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void SealOpen_Channel(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  SecureChannel mac(fixedKey(0x42), fixedKey(0x24));
  // The two keys are swapped against the other end, so what one seals the other can open.
  SecureChannel phone(fixedKey(0x24), fixedKey(0x42));
  const Bytes plaintext(size, 0x5a);
  for (auto _ : state) {
    auto record = mac.seal(plaintext);
    auto opened = phone.open(record.value());
    if (!opened) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void SealOpen_ChannelInto(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  SecureChannel mac(fixedKey(0x42), fixedKey(0x24));
  SecureChannel phone(fixedKey(0x24), fixedKey(0x42));
  const Bytes plaintext(size, 0x5a);
  // Both output buffers are sized once here, to the exact record and plaintext lengths, and
  // overwritten by each iteration.
  Bytes record(size + SecureChannel::tagSize);
  Bytes opened(size);
  for (auto _ : state) {
    (void)mac.sealInto(plaintext, record);
    if (!phone.openInto(record, opened)) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(SealOpen_RawAead)->Arg(64)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(SealOpen_Channel)->Arg(64)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(SealOpen_ChannelInto)->Arg(64)->Arg(1024)->Arg(64 * 1024);

}  // namespace
}  // namespace tapdeck

BENCHMARK_MAIN();
