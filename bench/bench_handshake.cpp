// The host's side of a resume handshake against the cryptographic work it cannot avoid.
//
//   ServerResume        construction (key pair, nonce) + receive(clientHello) +
//                       receive(clientFinish), including the SecureChannel it hands out.
//                       The phone's clientFinish depends on the host's fresh key and nonce,
//                       so it is computed inside each iteration with the timer paused: only
//                       host work is timed. The pause costs two clock reads, which count
//                       against the host.
//   ResumeCryptoBound   the same primitives called directly: one X25519 key generation,
//                       randomBytes(32), the transcript hash, the serverHello proof, the
//                       clientFinish check, one X25519 agreement and the two channel keys.
//
// At the end the program prints ServerResume / ResumeCryptoBound from this run.
// Run with --benchmark_repetitions=N to average over several runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/client_handshake.hpp"
#include "transport/crypto.hpp"
#include "transport/server_handshake.hpp"

namespace tapdeck {
namespace {

const std::string macID = "mac-7F3A-91C2";
const std::string deviceID = "5E0C2B7A-4D0B-4C8E-9D61-3A1F8E2B6C40";

Key256 filledKey(std::uint8_t fill) {
  std::array<std::uint8_t, Key256::size> bytes;
  bytes.fill(fill);
  return Key256(bytes);
}

const Key256 storedSecret = filledKey(0x5E);

void ServerResume(benchmark::State& state) {
  const auto phoneKey = X25519KeyPair::fromPrivateKey(filledKey(0x51));
  const Bytes phoneNonce(32, 0xA1);
  // The hello only carries the phone's public values, so one serves every iteration.
  const HandshakeMessage hello =
      ClientHandshake(deviceID, "Phone", ClientHandshake::Resume{macID, storedSecret}, phoneKey,
                      phoneNonce, {})
          .start();
  const ServerHandshake::SecretLookup lookup = [](const std::string&) { return storedSecret; };

  for (auto _ : state) {
    ServerHandshake server(macID, "Studio", lookup);
    auto reply = server.receive(hello);

    state.PauseTiming();
    ClientHandshake phone(deviceID, "Phone", ClientHandshake::Resume{macID, storedSecret}, phoneKey,
                          phoneNonce, {});
    (void)phone.start();
    const auto& serverHello = std::get<ServerHandshake::Send>(reply.value().at(0)).message;
    auto phoneEvents = phone.receive(serverHello);
    const HandshakeMessage finish =
        std::get<ClientHandshake::Send>(phoneEvents.value().at(0)).message;
    state.ResumeTiming();

    auto established = server.receive(finish);
    if (!established || established->size() != 1) {
      state.SkipWithError("the handshake did not establish a channel");
      break;
    }
    benchmark::DoNotOptimize(established);
  }
}

void ResumeCryptoBound(benchmark::State& state) {
  const auto phoneKey = X25519KeyPair::fromPrivateKey(filledKey(0x51));
  const Bytes phoneNonce(32, 0xA1);
  // A valid clientFinish proof cannot be made ahead for a fresh transcript; verifying a
  // wrong one costs the same (one HMAC and a constant-time comparison).
  const Digest clientProof{};
  for (auto _ : state) {
    const auto macKey = X25519KeyPair::generate();
    const Bytes macNonce = crypto::randomBytes(32);
    const Digest transcript = crypto::makeTranscript(deviceID, macID, phoneKey.publicKey(),
                                                     macKey.publicKey(), phoneNonce, macNonce);
    const Digest serverProof =
        crypto::makeProof(crypto::serverProofLabel, storedSecret, transcript);
    const bool verified =
        crypto::verifyProof(clientProof, crypto::clientProofLabel, storedSecret, transcript);
    auto shared = macKey.agree(phoneKey.publicKey());
    const Key256 c2s =
        crypto::deriveKey(crypto::c2sLabel, *shared, storedSecret.bytes(), transcript);
    const Key256 s2c =
        crypto::deriveKey(crypto::s2cLabel, *shared, storedSecret.bytes(), transcript);
    benchmark::DoNotOptimize(serverProof);
    benchmark::DoNotOptimize(verified);
    benchmark::DoNotOptimize(c2s);
    benchmark::DoNotOptimize(s2c);
  }
}

BENCHMARK(ServerResume);
BENCHMARK(ResumeCryptoBound);

// The console output, plus the ratio of the two rows at the end (means over repetitions).
// CPU time is the figure to quote on a busy machine; real time is printed beside it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Totals& totals = totals_[run.run_name.function_name];
      totals.cpu += run.GetAdjustedCPUTime();
      totals.real += run.GetAdjustedRealTime();
      ++totals.count;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto server = totals_.find("ServerResume");
    const auto bound = totals_.find("ResumeCryptoBound");
    if (server == totals_.end() || bound == totals_.end()) return;
    auto mean = [](double total, int count) { return total / count; };
    const Totals& s = server->second;
    const Totals& b = bound->second;
    std::cout << "ServerResume / ResumeCryptoBound: cpu "
              << mean(s.cpu, s.count) / mean(b.cpu, b.count) << ", real "
              << mean(s.real, s.count) / mean(b.real, b.count) << "\n";
  }

 private:
  struct Totals {
    double cpu = 0;
    double real = 0;
    int count = 0;
  };
  std::map<std::string, Totals> totals_;
};

}  // namespace
}  // namespace tapdeck

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tapdeck::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
