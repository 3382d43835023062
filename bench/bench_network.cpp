// The host over loopback TCP, run as its own process (`tapdeck --headless --platform fake`),
// with this program as the phone side. Each row puts a figure beside a baseline measured in
// the same run, alternating batches so that load on the machine hits both alike:
//   Handshakes            full resume handshakes per second, `parallel` connections at a time,
//                         beside bare TCP connect-and-close to the same host
//   PingRoundTrip         ping/pong over an established secure channel beside a plain TCP
//                         echo of the same number of bytes, its server a process of its own
//                         like the host (and, for reference, a thread of this program)
//   Memory                the idle host's resident set, and its growth per idle resumed
//                         connection beside its growth per bare TCP connection
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "client/client_connection.hpp"
#include "core/asio_queue.hpp"
#include "support/host_process.hpp"
#include "support/pair_in_process.hpp"
#include "support/process_cpu.hpp"
#include "transport/asio_tcp_transport.hpp"
#include "transport/framed_connection.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto patience = 60s;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The host's resident set in bytes, from /proc.
double residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

using testing::cpuSeconds;

// A host child with one paired phone, shared by every benchmark of the run.
class PairedHost {
 public:
  PairedHost()
      : root_("tapdeck-bench"),
        home_{root_.path()},
        host_(TAPDECK_HOST_BINARY, home_, testing::freeLoopbackPort()),
        resume_(testing::pairInProcess(host_, "Bench Phone", patience)) {}

  TcpEndpoint endpoint() const { return {"127.0.0.1", host_.port()}; }
  const ClientConnection::Options& resumeOptions() const { return resume_; }
  std::uint16_t port() const { return host_.port(); }
  pid_t pid() { return host_.process().pid(); }

 private:
  testing::TemporaryDirectory root_;
  testing::XdgHome home_;
  testing::HostProcess host_;
  ClientConnection::Options resume_;
};

// Runs `total` connections to the host on one queue, at most `parallel` at a time. A resumed
// connection counts when it is established (and, held, once the host has sent its
// application list); a bare one when TCP is up. Unless held, each closes at once.
class ConnectionBatch : public std::enable_shared_from_this<ConnectionBatch> {
 public:
  enum class Kind { resume, bare };

  ConnectionBatch(AsioQueue& queue, TcpEndpoint endpoint, ClientConnection::Options options,
                  Kind kind, int total, int parallel, bool hold)
      : queue_(queue),
        endpoint_(std::move(endpoint)),
        options_(std::move(options)),
        kind_(kind),
        total_(total),
        parallel_(parallel),
        hold_(hold) {}

  // Blocks until every connection has counted; returns how many failed.
  int run() {
    queue_.post([self = shared_from_this()] {
      for (int i = 0; i < self->parallel_ && self->started_ < self->total_; ++i) self->next();
    });
    auto done = done_.get_future();
    if (done.wait_for(patience) != std::future_status::ready) return total_;
    return failures_;
  }

  // Closes what is held; blocks until done.
  void release() {
    std::promise<void> released;
    queue_.post([&] {
      released_ = true;
      for (auto& [key, slot] : resumed_) slot->connection->close();
      for (auto& [key, connection] : bare_) connection->cancel();
      released.set_value();
    });
    released.get_future().wait();
  }

 private:
  // One resumed connection and what the batch knows of it.
  struct Slot {
    std::shared_ptr<ClientConnection> connection;
    bool established = false;
  };

  void next() {
    ++started_;
    if (kind_ == Kind::bare) return nextBare();
    auto slot = std::make_shared<Slot>();
    std::weak_ptr<ConnectionBatch> weak = shared_from_this();
    slot->connection =
        makeTcpClientConnection(queue_, endpoint_, options_, [weak, raw = slot.get()](auto event) {
          if (auto self = weak.lock()) self->handle(*raw, std::move(event));
        });
    resumed_[slot.get()] = slot;
    slot->connection->start();
  }

  void handle(Slot& slot, ClientConnection::Event event) {
    if (std::holds_alternative<ClientConnection::Established>(event)) {
      slot.established = true;
      if (!hold_) {
        count();
        slot.connection->close();
      }
    } else if (const auto* received = std::get_if<ClientConnection::Received>(&event)) {
      if (hold_ && received->message.as<ServerMessage::Apps>()) count();
    } else if (std::holds_alternative<ClientConnection::Closed>(event)) {
      if (!slot.established || (hold_ && !released_)) {
        ++failures_;
        count();
      }
      // Released on a later turn: the connection is still reporting. A held connection's
      // place went to the next one when it counted.
      queue_.post([self = shared_from_this(), key = &slot] {
        self->resumed_.erase(key);
        if (!self->hold_ && self->started_ < self->total_) self->next();
      });
    }
  }

  void nextBare() {
    auto connection = FramedConnection::create(
        AsioTcpTransport::connect(queue_, endpoint_.address, endpoint_.port));
    FramedConnection* key = connection.get();
    std::weak_ptr<ConnectionBatch> weak = shared_from_this();
    connection->onReady = [weak, key] {
      auto self = weak.lock();
      if (!self) return;
      self->count();
      if (!self->hold_) self->bare_[key]->cancel();
    };
    connection->onClose = [weak, key](std::error_code error) {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        ++self->failures_;
        self->count();
      }
      self->queue_.post([self, key] {
        self->bare_.erase(key);
        if (!self->hold_ && self->started_ < self->total_) self->next();
      });
    };
    bare_[key] = connection;
    connection->start();
  }

  // One more connection has done what it came for; a held one leaves its place in the
  // window to the next.
  void count() {
    if (++counted_ == total_) done_.set_value();
    if (hold_ && started_ < total_) queue_.post([self = shared_from_this()] { self->next(); });
  }

  AsioQueue& queue_;
  const TcpEndpoint endpoint_;
  const ClientConnection::Options options_;
  const Kind kind_;
  const int total_;
  const int parallel_;
  const bool hold_;
  int started_ = 0;
  int counted_ = 0;
  int failures_ = 0;
  bool released_ = false;
  std::promise<void> done_;
  std::unordered_map<Slot*, std::shared_ptr<Slot>> resumed_;
  std::unordered_map<FramedConnection*, std::shared_ptr<FramedConnection>> bare_;
};

// Closes what a batch holds and waits until it has let go of every connection, so that no
// socket outlives the queue.
void finish(const std::shared_ptr<ConnectionBatch>& batch, AsioQueue& queue) {
  batch->release();
  for (int turn = 0; turn < 3; ++turn) {  // the releases post once more
    std::promise<void> barrier;
    queue.post([&] { barrier.set_value(); });
    barrier.get_future().wait();
  }
}

// Ping and pong back to back on one established connection, each ping sent from the
// handler of the previous pong, on the connection's queue.
class PingChain {
 public:
  PingChain(AsioQueue& queue, const TcpEndpoint& endpoint, const ClientConnection::Options& options)
      : queue_(queue) {
    connection_ =
        makeTcpClientConnection(queue, endpoint, options, [this](auto event) { handle(event); });
    connection_->start();
    if (established_.get_future().wait_for(patience) != std::future_status::ready) {
      throw std::runtime_error("resume failed");
    }
  }
  ~PingChain() {
    std::promise<void> closed;
    queue_.post([&] {
      connection_->close();
      connection_.reset();
      closed.set_value();
    });
    closed.get_future().wait();
  }

  // Seconds for rounds round trips.
  double run(int rounds) {
    std::promise<void> done;
    auto finished = done.get_future();
    SteadyClock::time_point start;
    queue_.post([&] {
      remaining_ = rounds;
      done_ = &done;
      start = SteadyClock::now();
      connection_->send(ClientMessage::Ping{});
    });
    if (finished.wait_for(patience) != std::future_status::ready) {
      throw std::runtime_error("no pong");
    }
    return secondsSince(start);
  }

 private:
  void handle(const ClientConnection::Event& event) {
    if (std::holds_alternative<ClientConnection::Established>(event)) {
      established_.set_value();
    } else if (const auto* received = std::get_if<ClientConnection::Received>(&event)) {
      if (!received->message.as<ServerMessage::Pong>() || done_ == nullptr) return;
      if (--remaining_ > 0) return connection_->send(ClientMessage::Ping{});
      std::exchange(done_, nullptr)->set_value();
    }
  }

  AsioQueue& queue_;
  std::shared_ptr<ClientConnection> connection_;
  std::promise<void> established_;
  int remaining_ = 0;
  std::promise<void>* done_ = nullptr;
};

// A loopback TCP echo: a server that sends back every byte, and a blocking client. The
// server is a thread of this program, or a process of its own as the host is: a round trip
// between processes also pays for switching address spaces, which is dear in a VM.
class Echo {
 public:
  enum class Server { thread, process };

  Echo(std::size_t messageSize, Server server)
      : message_(messageSize, 'x'), reply_(messageSize, '\0') {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    if (server == Server::thread) {
      serverThread_ = std::thread([this] { serve(listener_); });
    } else {
      // The child only makes system calls, which is safe after fork in a threaded program.
      serverProcess_ = ::fork();
      if (serverProcess_ == 0) {
        serve(listener_);
        ::_exit(0);
      }
    }
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("echo connect failed");
    }
    noDelay(client_);
  }
  ~Echo() {
    ::shutdown(client_, SHUT_RDWR);
    ::close(client_);
    if (serverThread_.joinable()) serverThread_.join();
    if (serverProcess_ > 0) ::waitpid(serverProcess_, nullptr, 0);
    ::close(listener_);
  }

  pid_t serverProcess() const { return serverProcess_; }

  // Seconds for rounds round trips.
  double run(int rounds) {
    const auto start = SteadyClock::now();
    for (int i = 0; i < rounds; ++i) {
      ::send(client_, message_.data(), message_.size(), MSG_NOSIGNAL);
      std::size_t got = 0;
      while (got < reply_.size()) {
        const ssize_t n = ::recv(client_, reply_.data() + got, reply_.size() - got, 0);
        if (n <= 0) throw std::runtime_error("echo ended");
        got += static_cast<std::size_t>(n);
      }
    }
    return secondsSince(start);
  }

 private:
  static void serve(int listener) {
    const int peer = ::accept(listener, nullptr, nullptr);
    noDelay(peer);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) {
      ::send(peer, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
    ::close(peer);
  }
  static void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  std::string message_;
  std::string reply_;
  int listener_ = -1;
  int client_ = -1;
  std::thread serverThread_;
  pid_t serverProcess_ = -1;
};

// The middle value; the machine's other load makes single batches slow now and then.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void Handshakes(benchmark::State& state) {
  PairedHost host;
  AsioQueue queue("bench");
  const int parallel = static_cast<int>(state.range(0));
  constexpr int batch = 100;
  using Kind = ConnectionBatch::Kind;
  struct Totals {
    std::vector<double> rates;  // per batch, connections per second
    double hostCpu = 0;
  };
  Totals handshakes, connects;
  int failures = 0;
  for (auto _ : state) {
    for (Kind kind : {Kind::resume, Kind::bare}) {
      auto connections = std::make_shared<ConnectionBatch>(
          queue, host.endpoint(), host.resumeOptions(), kind, batch, parallel, false);
      const double cpu = cpuSeconds(host.pid());
      const auto start = SteadyClock::now();
      failures += connections->run();
      Totals& totals = kind == Kind::resume ? handshakes : connects;
      totals.rates.push_back(batch / secondsSince(start));
      totals.hostCpu += cpuSeconds(host.pid()) - cpu;
      finish(connections, queue);
    }
  }
  const double rounds = static_cast<double>(state.iterations()) * batch;
  const double handshakeRate = median(handshakes.rates);
  const double connectRate = median(connects.rates);
  state.counters["handshakes_per_s"] = handshakeRate;
  state.counters["baseline_tcp_connects_per_s"] = connectRate;
  state.counters["handshake_vs_connect_time"] = connectRate / handshakeRate;
  // What one host CPU-second buys, whatever share of the machine the phone side takes.
  state.counters["handshakes_per_host_cpu_s"] = rounds / handshakes.hostCpu;
  state.counters["baseline_connects_per_host_cpu_s"] = rounds / connects.hostCpu;
  state.counters["failures"] = failures;
  if (failures > 0) state.SkipWithError("some connections failed");
}

// Where the two ends of a round trip run. Left to the scheduler, the ends of one pair may
// share a CPU while those of the other do not, and the ratio then measures placement (an
// idle CPU woken in a VM costs several microseconds) rather than the code.
enum class Placement { scheduler, oneCpu, twoCpus };

std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    threads.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return threads;
}

void setAffinity(pid_t pid, const cpu_set_t& set) {
  for (pid_t thread : threadsOf(pid)) ::sched_setaffinity(thread, sizeof set, &set);
}

cpu_set_t onlyCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

void PingRoundTrip(benchmark::State& state) {
  PairedHost host;
  AsioQueue queue("bench");
  PingChain ping(queue, host.endpoint(), host.resumeOptions());
  // A sealed ping or pong frame: 4-byte length, {"ping":{}} (11 bytes), 16-byte tag.
  constexpr std::size_t frameSize = 4 + 11 + SecureChannel::tagSize;
  Echo echo(frameSize, Echo::Server::process);
  Echo threadEcho(frameSize, Echo::Server::thread);
  const auto placement = static_cast<Placement>(state.range(0));
  cpu_set_t original;
  ::sched_getaffinity(0, sizeof original, &original);
  if (placement == Placement::twoCpus && CPU_COUNT(&original) < 2) {
    return state.SkipWithError("needs two CPUs");
  }
  if (placement != Placement::scheduler) {
    // This program is the phone side; the host and the echo server are the other side.
    setAffinity(::getpid(), onlyCpu(0));
    const cpu_set_t otherSide = onlyCpu(placement == Placement::oneCpu ? 0 : 1);
    setAffinity(host.pid(), otherSide);
    setAffinity(echo.serverProcess(), otherSide);
  }
  constexpr int chunk = 50;
  ping.run(chunk);  // warm every path
  echo.run(chunk);
  threadEcho.run(chunk);
  std::vector<double> pings, echoes, threadEchoes;  // seconds per round trip, per chunk
  double hostCpu = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const double cpu = cpuSeconds(host.pid());
      pings.push_back(ping.run(chunk) / chunk);
      hostCpu += cpuSeconds(host.pid()) - cpu;
      echoes.push_back(echo.run(chunk) / chunk);
      threadEchoes.push_back(threadEcho.run(chunk) / chunk);
    }
  }
  const double pingTime = median(pings);
  const double echoTime = median(echoes);
  state.counters["ping_us"] = pingTime * 1e6;
  state.counters["baseline_echo_us"] = echoTime * 1e6;
  state.counters["ping_vs_echo"] = pingTime / echoTime;
  // For reference: the echo within one process, which skips the address-space switch.
  state.counters["echo_in_process_us"] = median(threadEchoes) * 1e6;
  // Where a slow round trip comes from: the host's own work, or the wake-ups around it.
  state.counters["host_cpu_us_per_ping"] =
      hostCpu * 1e6 / (static_cast<double>(pings.size()) * chunk);
  setAffinity(::getpid(), original);
}

// The host's cap on unauthenticated connections from one address.
constexpr int unauthenticatedPerAddress = 16;

void Memory(benchmark::State& state) {
  PairedHost host;
  AsioQueue queue("bench");
  const int connections = static_cast<int>(state.range(0));
  auto settle = [] { std::this_thread::sleep_for(500ms); };
  for (auto _ : state) {
    settle();
    const double idle = residentBytes(host.pid());
    using Kind = ConnectionBatch::Kind;
    // Resumed first, on a heap that has not yet grown for connections.
    double growth[2] = {};
    for (Kind kind : {Kind::resume, Kind::bare}) {
      // The host keeps at most 16 unauthenticated connections from one address, closing the
      // oldest beyond that: resumes go 16 at a time, and the bare baseline holds 16.
      const int count = kind == Kind::resume ? connections : unauthenticatedPerAddress;
      const double before = residentBytes(host.pid());
      auto batch = std::make_shared<ConnectionBatch>(queue, host.endpoint(), host.resumeOptions(),
                                                     kind, count, unauthenticatedPerAddress,
                                                     /*hold=*/true);
      if (batch->run() > 0) state.SkipWithError("some connections failed");
      settle();
      growth[kind == Kind::resume ? 0 : 1] = (residentBytes(host.pid()) - before) / count;
      finish(batch, queue);
      settle();
    }
    state.counters["idle_rss_MiB"] = idle / (1024 * 1024);
    state.counters["per_connection_KiB"] = growth[0] / 1024;
    state.counters["baseline_per_bare_tcp_KiB"] = growth[1] / 1024;
  }
}

BENCHMARK(Handshakes)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PingRoundTrip)
    ->ArgName("placement")
    ->Arg(static_cast<int>(Placement::scheduler))
    ->Arg(static_cast<int>(Placement::oneCpu))
    ->Arg(static_cast<int>(Placement::twoCpus))
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Memory)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tapdeck

BENCHMARK_MAIN();
