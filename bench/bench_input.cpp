// The real host on a private X server (`tapdeck --headless --platform linux`), its timing
// probe on (TAPDECK_TIMING_FILE, see src/core/timing_probe.hpp), with this program as the
// phone. Both figures are taken inside the host, on one steady clock:
//   MoveLatency   10,000 `move` records, one every millisecond: for each, the time from the
//                 host's read of its frame to the XTEST request's flush to the X server
//                 (median and 99th percentile), beside the `ping` round trip of the same run
//   TypingTurns   typing 1,000 characters (a fifth of them on no key of the layout): the
//                 longest task of the host's main queue from the text's sending until a second
//                 after the last character (the spare keycodes' bindings restored), and the
//                 time the whole text takes
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/remote_client.hpp"
#include "support/host_process.hpp"
#include "support/pair_in_process.hpp"
#include "support/private_x_server.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto patience = 60s;

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

std::int64_t nanoseconds(SteadyClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// What the host's probe wrote, in nanoseconds: start and end on the steady clock, and for
// turns the CPU time spent.
struct Timings {
  struct Span {
    std::int64_t start, end, cpu;
  };
  std::vector<Span> records, turns;
};

// A private X server, the host on it with its probe on, and one phone paired and resumed.
class InputHost {
 public:
  InputHost()
      : root_("tapdeck-bench-input"),
        home_{root_.path()},
        timingFile_(root_.path() / "timings.txt") {
    if (server_.display().empty()) throw std::runtime_error("Xvfb did not come up");
    host_ = testing::startDesktopHost(TAPDECK_HOST_BINARY, home_, server_.display(), root_.path(),
                                      {{"TAPDECK_TIMING_FILE", timingFile_.string()}});
    const auto options = testing::pairInProcess(*host_, "Bench Phone", patience);
    const TcpEndpoint endpoint{"127.0.0.1", host_->port()};
    phone_ = std::make_unique<RemoteClient>(endpoint, options);
    if (!phone_->waitForEstablished(patience)) throw std::runtime_error("resume failed");
    x_ = xcb_connect(server_.display().c_str(), nullptr);
  }
  ~InputHost() { xcb_disconnect(x_); }

  RemoteClient& phone() { return *phone_; }

  // The pointer's position on the X server.
  std::pair<int, int> pointer() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    auto* reply = xcb_query_pointer_reply(x_, xcb_query_pointer(x_, root), nullptr);
    std::pair<int, int> at{-1, -1};
    if (reply != nullptr) at = {reply->root_x, reply->root_y};
    std::free(reply);
    return at;
  }

  // Waits until the pointer is at (x, y); false when it does not get there.
  bool waitForPointer(int x, int y) {
    for (auto end = SteadyClock::now() + patience; SteadyClock::now() < end;) {
      if (pointer() == std::pair{x, y}) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // Median ping round trip in seconds over rounds pings, one after another.
  double pingRoundTrip(int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      const auto start = SteadyClock::now();
      phone_->send(ClientMessage::Ping{});
      while (true) {
        auto event = phone_->next(patience);
        if (!event) throw std::runtime_error("no pong");
        const auto* received = std::get_if<ClientConnection::Received>(&*event);
        if (received && received->message.as<ServerMessage::Pong>()) break;
      }
      times.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    return percentile(times, 0.5);
  }

  // Stops the host and reads what its probe wrote.
  Timings stop() {
    phone_->close();
    if (host_->stop() != 0) throw std::runtime_error("the host did not stop cleanly");
    Timings timings;
    std::ifstream file(timingFile_);
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream words(line);
      std::string kind;
      Timings::Span span{0, 0, 0};
      words >> kind >> span.start >> span.end >> span.cpu;
      (kind == "record" ? timings.records : timings.turns).push_back(span);
    }
    return timings;
  }

 private:
  testing::PrivateXServer server_;
  testing::TemporaryDirectory root_;
  testing::XdgHome home_;
  std::filesystem::path timingFile_;
  std::unique_ptr<testing::HostProcess> host_;
  std::unique_ptr<RemoteClient> phone_;
  xcb_connection_t* x_ = nullptr;
};

void MoveLatency(benchmark::State& state) {
  constexpr int moves = 10'000;
  for (auto _ : state) {
    InputHost host;
    host.phone().send(ClientMessage::MoveAbsolute{0, 0});
    if (!host.waitForPointer(0, 0)) return state.SkipWithError("the first move did not land");
    const double ping = host.pingRoundTrip(200);
    // A phone sends at most a few hundred moves a second; one a millisecond keeps each record
    // from queueing behind the one before.
    auto next = SteadyClock::now();
    for (int i = 0; i < moves; ++i) {
      host.phone().send(ClientMessage::Move{i % 2 == 0 ? 1.0 : -1.0, 0});
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    host.phone().send(ClientMessage::Move{5, 5});
    if (!host.waitForPointer(5, 5)) return state.SkipWithError("the moves did not land");
    const double pingAfter = host.pingRoundTrip(200);
    const Timings timings = host.stop();

    std::vector<double> latencies;  // seconds
    for (const auto& record : timings.records) {
      latencies.push_back(static_cast<double>(record.end - record.start) * 1e-9);
    }
    if (latencies.size() < moves) return state.SkipWithError("the host timed too few records");
    const double median = percentile(latencies, 0.5);
    const double pingMedian = (ping + pingAfter) / 2;
    state.counters["records"] = static_cast<double>(latencies.size());
    state.counters["latency_median_us"] = median * 1e6;
    state.counters["latency_p99_us"] = percentile(latencies, 0.99) * 1e6;
    state.counters["baseline_ping_us"] = pingMedian * 1e6;
    state.counters["latency_vs_ping"] = median / pingMedian;
  }
}

void TypingTurns(benchmark::State& state) {
  // 34 characters, 7 of them on no key of a US layout: typed through a spare keycode.
  const std::u32string piece =
      U"Gr\u00fc\u00dfe aus K\u00f6ln \u2014 10 \u20ac f\u00fcr "
      U"fa\u00e7ade. ";
  std::u32string text;
  while (text.size() < 1000) text += piece;
  text.resize(1000);
  std::string utf8;
  for (char32_t c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  for (auto _ : state) {
    InputHost host;
    host.phone().send(ClientMessage::MoveAbsolute{0, 0});
    if (!host.waitForPointer(0, 0)) return state.SkipWithError("the first move did not land");
    // Input waits behind the text: the pointer arrives once the last character is typed.
    const auto start = SteadyClock::now();
    host.phone().send(ClientMessage::Text{utf8});
    host.phone().send(ClientMessage::MoveAbsolute{1, 1});
    if (!host.waitForPointer(1279, 799)) return state.SkipWithError("the text never ended");
    const auto typed = SteadyClock::now();
    // The spare keycodes' bindings are restored half a second after their last use: those
    // turns count too.
    std::this_thread::sleep_for(1s);
    const auto settled = SteadyClock::now();
    const Timings timings = host.stop();

    double longest = 0, longestCpu = 0;  // seconds
    int turns = 0;
    for (const auto& turn : timings.turns) {
      if (turn.end < nanoseconds(start) || turn.start > nanoseconds(settled)) continue;
      ++turns;
      longest = std::max(longest, static_cast<double>(turn.end - turn.start) * 1e-9);
      longestCpu = std::max(longestCpu, static_cast<double>(turn.cpu) * 1e-9);
    }
    state.counters["characters"] = static_cast<double>(text.size());
    state.counters["longest_turn_ms"] = longest * 1e3;
    // Wall time counts the time the host waited for a CPU, which a loaded machine adds.
    state.counters["longest_turn_cpu_ms"] = longestCpu * 1e3;
    state.counters["main_queue_turns"] = turns;
    state.counters["typing_ms"] = std::chrono::duration<double, std::milli>(typed - start).count();
  }
}

BENCHMARK(MoveLatency)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(TypingTurns)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tapdeck

BENCHMARK_MAIN();
