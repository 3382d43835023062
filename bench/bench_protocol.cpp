// Decoding a control message against a bare JSON parse of the same text: the coding layer's
// own cost is whatever the decode figure adds over its baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "protocol/client_message.hpp"

namespace {

constexpr std::string_view moveText = R"({"move":{"dx":12.5,"dy":-3}})";
constexpr std::string_view scrollText = R"({"scroll":{"dx":0,"dy":-4.5,"phase":"changed"}})";

void parseBaseline(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    benchmark::DoNotOptimize(json);
  }
}

void decodeMessage(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    auto message = tapdeck::decode<tapdeck::ClientMessage>(text);
    if (!message) state.SkipWithError("did not decode");
    benchmark::DoNotOptimize(message);
  }
}

void BM_ParseMoveBaseline(benchmark::State& state) { parseBaseline(state, moveText); }
void BM_DecodeMove(benchmark::State& state) { decodeMessage(state, moveText); }
void BM_ParseScrollBaseline(benchmark::State& state) { parseBaseline(state, scrollText); }
void BM_DecodeScroll(benchmark::State& state) { decodeMessage(state, scrollText); }

BENCHMARK(BM_ParseMoveBaseline);
BENCHMARK(BM_DecodeMove);
BENCHMARK(BM_ParseScrollBaseline);
BENCHMARK(BM_DecodeScroll);

}  // namespace

BENCHMARK_MAIN();
