// The host under abuse from loopback TCP peers, the host run as its own process
// (`tapdeck --headless --platform fake`), each row against a fresh host:
//   NestedJson        8 MiB handshake frames of nested JSON ("[[[..." or {"":{"":...), one
//                     connection after another, never authenticated; "frames" counts the
//                     frames offered, whether the host read them or closed on the header
//   IdleConnections   200 connections that send a pairing hello with a 1 MB device name and
//                     then stay silent; and 200 that send nothing at all (name_bytes:0)
//   ConnectClose      20,000 connect-and-close cycles
//   UnreadPings       a paired peer that pipelines pings and never reads the pongs, and
//                     resumes again each time the host cuts it off
// Beside each: the host's resident memory at its peak during the abuse and 5 s after it has
// stopped, both in MB above the idle host of the same run, and how long an honest paired
// phone takes to resume during the abuse beside the same on the idle host. The honest phone
// is a process of its own, `tapdeck-remote ping`: connect, resume handshake, the host's
// welcome and one ping; its time runs from the spawn to the pong.
//
// The host runs with a 4 GB address-space limit and is killed if its resident set passes
// 2 GB, so that a host without limits cannot take the machine with it.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "support/host_process.hpp"
#include "support/process_cpu.hpp"
#include "transport/client_handshake.hpp"
#include "transport/handshake_message.hpp"
#include "transport/secure_channel.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::ChildProcess;

constexpr auto patience = 60s;
constexpr double MB = 1024.0 * 1024.0;
// The guard on the host.
constexpr rlim_t addressSpaceLimit = rlim_t{4} << 30;
constexpr double residentLimit = 2.0 * 1024 * MB;
// The largest frame the host accepts.
constexpr std::size_t largestFrame = 8u << 20;
// Honest resumes per measurement, the median reported.
constexpr int resumeCount = 5;
// After the abuse, the wait before the settled resident set is read.
constexpr auto settleTime = 5s;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// ----- the host's memory, from /proc -----

struct Memory {
  double resident = 0;  // VmRSS, bytes
  double peak = 0;      // VmHWM, bytes: the highest resident set since the last reset
};

std::optional<Memory> memoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      memory.resident = std::stod(line.substr(6)) * 1024;
      found = true;
    } else if (line.rfind("VmHWM:", 0) == 0) {
      memory.peak = std::stod(line.substr(6)) * 1024;
    }
  }
  if (!found) return std::nullopt;  // gone, or a zombie
  return memory;
}

// Descriptors the process has open: sockets it still holds show up here.
double openFiles(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
  if (error) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(std::distance(entries, std::filesystem::directory_iterator()));
}

using testing::cpuSeconds;

// Starts VmHWM afresh from the current resident set.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Samples the host's resident set every 2 ms for its whole life: keeps the highest value
// since startPeak(), and kills the host when it passes residentLimit.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
  ~MemoryWatch() {
    stop_ = true;
    thread_.join();
  }

  void startPeak() {
    resetPeak(pid_);
    peak_ = 0;
  }
  double peak() const { return peak_; }
  bool tripped() const { return tripped_; }

 private:
  void run() {
    while (!stop_) {
      if (auto memory = memoryOf(pid_)) {
        // VmHWM also catches a peak between two samples.
        peak_ = std::max({peak_.load(), memory->resident, memory->peak});
        if (memory->resident > residentLimit && !tripped_) {
          tripped_ = true;
          ::kill(pid_, SIGKILL);
        }
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  const pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::atomic<bool> tripped_{false};
  std::thread thread_;
};

// ----- raw loopback sockets -----

// A blocking connection to 127.0.0.1:port whose sends give up after 10 s, or -1.
int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool receiveAll(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t got = ::recv(fd, bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One frame: the payload's length as 4 bytes big-endian, then the payload.
std::string frame(std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                  static_cast<char>(length >> 8), static_cast<char>(length)};
  out += payload;
  return out;
}

std::optional<Bytes> receiveFrame(int fd) {
  std::uint8_t header[4];
  if (!receiveAll(fd, header, sizeof header)) return std::nullopt;
  const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                               std::uint32_t{header[2]} << 8 | header[3];
  if (length > largestFrame) return std::nullopt;
  Bytes payload(length);
  if (!receiveAll(fd, payload.data(), length)) return std::nullopt;
  return payload;
}

// Waits until the host ends the connection (or timeout passes), reading whatever it sends.
void awaitClose(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  char sink[4096];
  while (SteadyClock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) return;
  }
}

// ----- the host and its paired phones -----

// What tapdeck-remote keeps of its one pairing.
struct StoredPairing {
  std::string deviceID;
  std::string macID;
  Key256 secret;
};

// A fresh host child with two phones paired through tapdeck-remote, each with its own XDG
// directories: the honest phone, which resumes as a process of its own, and a peer that this
// program drives itself.
class BenchHost {
 public:
  BenchHost()
      : root_("tapdeck-abuse"),
        hostHome_{root_.path() / "host"},
        phoneHome_{root_.path() / "phone"},
        peerHome_{root_.path() / "peer"},
        host_(TAPDECK_HOST_BINARY, hostHome_, testing::freeLoopbackPort()) {
    const rlimit limit{addressSpaceLimit, addressSpaceLimit};
    if (::prlimit(pid(), RLIMIT_AS, &limit, nullptr) != 0) {
      throw std::runtime_error("cannot limit the host's address space");
    }
    watch_ = std::make_unique<MemoryWatch>(pid());
    pair(phoneHome_, "Honest Phone");
    pair(peerHome_, "Pinging Peer");
  }

  pid_t pid() { return host_.process().pid(); }
  std::uint16_t port() const { return host_.port(); }
  MemoryWatch& watch() { return *watch_; }
  bool alive() { return memoryOf(pid()).has_value(); }

  // The honest phone's time from spawn to pong, or nothing when it fails.
  std::optional<double> resume() {
    const auto start = SteadyClock::now();
    ChildProcess phone(TAPDECK_REMOTE_BINARY,
                       {"--port", std::to_string(port()), "--timeout", "20", "ping"},
                       phoneHome_.environment());
    const bool ponged =
        phone.waitForOutput(ChildProcess::Stream::out, "pong from", patience).has_value();
    const double seconds = secondsSince(start);
    if (phone.wait(10s) != 0 || !ponged) return std::nullopt;
    return seconds;
  }

  StoredPairing peerPairing() const {
    std::ifstream file(peerHome_.dataHome() / "tapdeck-remote" / "pairings.json");
    const auto json = nlohmann::json::parse(file);
    const auto& pairing = json.at("pairings").at(0);
    auto secret = base64Decode(pairing.at("secret").get<std::string>());
    auto key = secret ? Key256::fromBytes(*secret) : std::nullopt;
    if (!key) throw std::runtime_error("the peer's stored secret is unreadable");
    return {json.at("deviceID").get<std::string>(), pairing.at("macID").get<std::string>(), *key};
  }

 private:
  void pair(const testing::XdgHome& home, const std::string& name) {
    ChildProcess phone(
        TAPDECK_REMOTE_BINARY,
        {"--port", std::to_string(port()), "--name", name, "--timeout", "30", "pair", "--yes"},
        home.environment());
    auto asked =
        host_.process().waitForOutput(ChildProcess::Stream::out, "Allow? [y/N]", patience, asked_);
    if (!asked) throw std::runtime_error("the host did not ask to allow " + name);
    asked_ = *asked;
    host_.answer("y\n");
    if (phone.wait(patience) != 0) {
      throw std::runtime_error("pairing " + name +
                               " failed: " + phone.output(ChildProcess::Stream::err));
    }
  }

  testing::TemporaryDirectory root_;
  testing::XdgHome hostHome_;
  testing::XdgHome phoneHome_;
  testing::XdgHome peerHome_;
  testing::HostProcess host_;
  std::unique_ptr<MemoryWatch> watch_;
  std::size_t asked_ = 0;  // where the host's next pairing question is looked for
};

// ----- the abuse -----

// Between the benchmark and the thread that abuses the host.
struct AbuseControl {
  std::atomic<bool> ready{false};     // the abuse is at full strength
  std::atomic<bool> finished{false};  // the abuse has stopped and let go of its sockets
  std::atomic<bool> stop{false};      // asked to stop
  std::atomic<double> amount{0};      // what it did, in the unit of its row
};

using Abuse = std::function<void(std::uint16_t port, AbuseControl&)>;

// Frames of nested JSON, each on a connection of its own that waits for the host to end
// it, until asked to stop (at most 10 frames or 30 s).
Abuse nestedJson(std::string unit) {
  return [unit = std::move(unit)](std::uint16_t port, AbuseControl& control) {
    std::string payload;
    payload.reserve(largestFrame);
    while (payload.size() + unit.size() <= largestFrame) payload += unit;
    const std::string bytes = frame(payload);
    // Frames are offered one connection after another: up to 10 that the host takes whole,
    // and for at least 3 s, so that the honest resumes meet the abuse also when the host
    // refuses each frame on its header.
    const auto start = SteadyClock::now();
    int whole = 0;
    while (!control.stop && SteadyClock::now() - start < 30s &&
           (whole < 10 || SteadyClock::now() - start < 3s)) {
      const int fd = connectLoopback(port);
      if (fd < 0) break;
      if (sendAll(fd, bytes)) ++whole;
      control.ready = true;
      control.amount = control.amount + 1;
      awaitClose(fd, 20s);
      ::close(fd);
    }
    control.ready = true;
  };
}

// A pairing hello whose device name is nameSize bytes long.
std::string pairingHello(int index, std::size_t nameSize) {
  char deviceID[40];
  std::snprintf(deviceID, sizeof deviceID, "00000000-0000-4000-8000-%012d", index);
  Bytes key(32), nonce(32);
  for (std::size_t i = 0; i < 32; ++i) {
    key[i] = static_cast<std::uint8_t>(i * 7 + 1 + index);
    nonce[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  return std::string(R"({"clientHello":{"_0":{"version":2,"mode":"pair","deviceID":")") + deviceID +
         R"(","deviceName":")" + std::string(nameSize, 'x') + R"(","key":")" + base64Encode(key) +
         R"(","nonce":")" + base64Encode(nonce) + R"("}}})";
}

// count connections, each sending a pairing hello with a name of nameSize bytes (none when
// 0), then holding still until asked to stop (at most 30 s).
Abuse idleConnections(int count, std::size_t nameSize) {
  return [count, nameSize](std::uint16_t port, AbuseControl& control) {
    std::vector<int> held;
    for (int i = 0; i < count && !control.stop; ++i) {
      const int fd = connectLoopback(port);
      if (fd < 0) break;
      held.push_back(fd);
      if (nameSize > 0 && !sendAll(fd, frame(pairingHello(i, nameSize)))) break;
      control.amount = static_cast<double>(held.size());
    }
    control.ready = true;
    const auto start = SteadyClock::now();
    while (!control.stop && SteadyClock::now() - start < 30s) std::this_thread::sleep_for(10ms);
    for (int fd : held) ::close(fd);
  };
}

// count connect-and-close cycles, one after another (at most 30 s); does not stop early.
// Counts the connections made.
Abuse connectClose(int count) {
  return [count](std::uint16_t port, AbuseControl& control) {
    control.ready = true;
    const auto start = SteadyClock::now();
    int done = 0;
    for (int i = 0; i < count && SteadyClock::now() - start < 30s; ++i) {
      const int fd = connectLoopback(port);
      if (fd < 0) continue;  // a full backlog: counted by what did connect
      ::close(fd);
      control.amount = ++done;
    }
  };
}

// Resumes as the peer over a blocking socket; the socket and the channel, or nothing.
std::optional<std::pair<int, std::shared_ptr<SecureChannel>>> resumeRaw(
    std::uint16_t port, const StoredPairing& pairing) {
  const int fd = connectLoopback(port);
  if (fd < 0) return std::nullopt;
  ClientHandshake handshake(pairing.deviceID, "Pinging Peer",
                            ClientHandshake::Resume{pairing.macID, pairing.secret});
  auto sendMessage = [fd](const HandshakeMessage& message) {
    auto payload = message.encoded();
    return payload &&
           sendAll(fd, frame({reinterpret_cast<const char*>(payload->data()), payload->size()}));
  };
  bool failed = !sendMessage(handshake.start());
  while (!failed && !handshake.isFinished()) {
    auto payload = receiveFrame(fd);
    if (!payload) break;
    auto message = HandshakeMessage::decode(*payload);
    if (!message) break;
    auto events = handshake.receive(*message);
    if (!events) break;
    for (auto& event : *events) {
      if (const auto* send = std::get_if<ClientHandshake::Send>(&event)) {
        failed = failed || !sendMessage(send->message);
      } else if (auto* established = std::get_if<ClientHandshake::Established>(&event)) {
        if (!failed) return std::pair{fd, established->channel};
      }
    }
  }
  ::close(fd);
  return std::nullopt;
}

// A paired peer that sends sealed pings as fast as the host takes them and never reads,
// until asked to stop (at most 4,000,000 pings or 20 s). At full strength after 2 s.
Abuse unreadPings(StoredPairing pairing) {
  return [pairing = std::move(pairing)](std::uint16_t port, AbuseControl& control) {
    static constexpr std::string_view ping = R"({"ping":{}})";
    const ByteView plaintext(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size());
    std::int64_t pings = 0;
    const auto start = SteadyClock::now();
    // The host cuts such a peer off within seconds; the peer then comes back, so that the
    // honest resumes meet the abuse for as long as they run.
    while (!control.stop && pings < 40'000'000 && SteadyClock::now() - start < 20s) {
      auto peer = resumeRaw(port, pairing);
      if (!peer) break;
      auto [fd, channel] = *peer;
      std::string pending;
      std::size_t offset = 0;
      while (!control.stop && SteadyClock::now() - start < 20s) {
        if (SteadyClock::now() - start > 500ms) control.ready = true;
        if (offset == pending.size()) {
          pending.clear();
          offset = 0;
          for (int i = 0; i < 1024; ++i, ++pings) {
            auto record = channel->seal(plaintext);
            if (!record) break;
            pending += frame({reinterpret_cast<const char*>(record->data()), record->size()});
          }
        }
        const ssize_t sent = ::send(fd, pending.data() + offset, pending.size() - offset,
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
          offset += static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd writable{fd, POLLOUT, 0};
          ::poll(&writable, 1, 10);
        } else {
          break;  // the host ended the connection
        }
        control.amount = static_cast<double>(pings);
      }
      ::close(fd);
    }
    control.ready = true;
  };
}

// ----- the measurement -----

struct ResumeTimes {
  std::vector<double> seconds;
  int failures = 0;
};

// Up to count honest resumes, one after another, each begun only while keepGoing().
ResumeTimes resumeTimes(
    BenchHost& host, int count, const std::function<bool()>& keepGoing = [] { return true; }) {
  ResumeTimes times;
  for (int i = 0; i < count && keepGoing(); ++i) {
    if (auto seconds = host.resume()) {
      times.seconds.push_back(*seconds);
    } else {
      ++times.failures;
    }
  }
  return times;
}

// The resident set now, averaged over a few samples.
double residentNow(pid_t pid) {
  double total = 0;
  int samples = 0;
  for (int i = 0; i < 5; ++i) {
    if (auto memory = memoryOf(pid)) {
      total += memory->resident;
      ++samples;
    }
    std::this_thread::sleep_for(20ms);
  }
  return samples > 0 ? total / samples : std::numeric_limits<double>::quiet_NaN();
}

// One row: the idle host measured, the abuse run on a thread of its own with honest resumes
// during it, then the settled host. amountName names what the abuse counts.
void abuseRow(benchmark::State& state, const char* amountName,
              const std::function<Abuse(BenchHost&)>& makeAbuse) {
  for (auto _ : state) {
    BenchHost host;
    const Abuse abuse = makeAbuse(host);
    resumeTimes(host, 1);  // warm both sides
    const ResumeTimes idleResumes = resumeTimes(host, resumeCount);
    std::this_thread::sleep_for(1s);
    const double idle = residentNow(host.pid());
    const double idleFiles = openFiles(host.pid());
    const double cpuBefore = cpuSeconds(host.pid());

    host.watch().startPeak();
    AbuseControl control;
    const auto start = SteadyClock::now();
    std::thread abuser([&] {
      abuse(host.port(), control);
      control.finished = true;
    });
    while (!control.ready && SteadyClock::now() - start < patience) {
      std::this_thread::sleep_for(5ms);
    }
    // No new resume once the abuse has ended, nor after 30 s of it.
    const ResumeTimes abusedResumes = resumeTimes(
        host, resumeCount, [&] { return !control.finished && SteadyClock::now() - start < 30s; });
    control.stop = true;
    abuser.join();
    const double abuseSeconds = secondsSince(start);
    const double peak = host.watch().peak();
    const double abuseCpu = cpuSeconds(host.pid()) - cpuBefore;

    std::this_thread::sleep_for(settleTime);
    const bool alive = host.alive();
    const double settled =
        alive ? residentNow(host.pid()) : std::numeric_limits<double>::quiet_NaN();
    // Whether what stays is connections the host still holds, or memory it keeps.
    const double settledFiles = openFiles(host.pid()) - idleFiles;

    const double idleResume = median(idleResumes.seconds);
    const double abusedResume = median(abusedResumes.seconds);
    const double worstResume =
        abusedResumes.seconds.empty()
            ? std::numeric_limits<double>::quiet_NaN()
            : *std::max_element(abusedResumes.seconds.begin(), abusedResumes.seconds.end());
    const double peakAbove = (peak - idle) / MB;
    const double settledAbove = (settled - idle) / MB;
    state.counters["idle_rss_MB"] = idle / MB;
    state.counters["peak_above_idle_MB"] = peakAbove;
    state.counters["settled_above_idle_MB"] = settledAbove;
    state.counters["idle_resume_ms"] = idleResume * 1e3;
    state.counters["abused_resume_ms"] = abusedResume * 1e3;
    state.counters["abused_resume_max_ms"] = worstResume * 1e3;
    state.counters["resume_ratio"] = abusedResume / idleResume;
    state.counters["resume_failures"] = idleResumes.failures + abusedResumes.failures;
    state.counters["abuse_s"] = abuseSeconds;
    state.counters[amountName] = control.amount.load();
    state.counters["host_alive"] = alive ? 1 : 0;
    state.counters["host_cpu_s"] = abuseCpu;
    state.counters["settled_fds_above_idle"] = settledFiles;

    // The targets, beside the figures; a miss is reported, not failed on.
    const double allowedResume = std::max(3 * idleResume, idleResume + 0.1);
    auto verdict = [](bool met) { return met ? "ok" : "MISSED"; };
    // The resume is judged on the median, which the machine's other load moves less than the
    // worst; a worst case beyond the target is named beside it.
    std::string label = std::string("peak<64MB:") + verdict(peakAbove < 64) +
                        " resume<=max(3x,+100ms):" +
                        verdict(abusedResumes.failures == 0 && abusedResume <= allowedResume);
    if (worstResume > allowedResume) {
      label += " (worst " + std::to_string(std::lround(worstResume * 1e3)) + " ms)";
    }
    label += std::string(" settled<8MB:") + verdict(alive && settledAbove < 8);
    if (host.watch().tripped()) label += " (host killed above 2 GB)";
    if (!alive && !host.watch().tripped()) label += " (host died)";
    state.SetLabel(label);
  }
}

void NestedJson(benchmark::State& state) {
  const std::string unit = state.range(0) == 0 ? "[" : R"({"":)";
  abuseRow(state, "frames", [&](BenchHost&) { return nestedJson(unit); });
}

void IdleConnections(benchmark::State& state) {
  const auto nameSize = static_cast<std::size_t>(state.range(0));
  abuseRow(state, "connections", [&](BenchHost&) { return idleConnections(200, nameSize); });
}

void ConnectClose(benchmark::State& state) {
  abuseRow(state, "cycles", [](BenchHost&) { return connectClose(20'000); });
}

void UnreadPings(benchmark::State& state) {
  abuseRow(state, "pings", [](BenchHost& host) { return unreadPings(host.peerPairing()); });
}

// Each row starts its own host; one iteration each keeps the run to a few minutes.
BENCHMARK(NestedJson)
    ->ArgName("object")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(IdleConnections)
    ->ArgName("name_bytes")
    ->Arg(1 << 20)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(ConnectClose)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(UnreadPings)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tapdeck

BENCHMARK_MAIN();
