#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/asio_queue.hpp"
#include "core/log.hpp"
#include "transport/asio_tcp_transport.hpp"
#include "transport/framed_connection.hpp"
#include "transport/tcp_acceptor.hpp"

namespace tapdeck {
namespace {

constexpr auto patience = std::chrono::seconds(10);

// Runs fn on queue and waits for its result.
template <class Fn>
auto runOn(SerialQueue& queue, Fn fn) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  queue.post([&task] { task(); });
  if (result.wait_for(patience) != std::future_status::ready) {
    ADD_FAILURE() << "queue did not answer";
    std::abort();  // the task still refers to this frame
  }
  return result.get();
}

// Collects what a FramedConnection reports, from its queue's thread.
struct Recorder {
  std::mutex mutex;
  std::vector<Bytes> frames;
  std::promise<std::error_code> closed;
  std::promise<void> ready;
  std::size_t framesWanted = 0;
  std::promise<void> enoughFrames;

  void attach(FramedConnection& connection) {
    connection.onReady = [this] { ready.set_value(); };
    connection.onFrame = [this](Bytes payload) {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(payload));
      if (frames.size() == framesWanted) enoughFrames.set_value();
    };
    connection.onClose = [this](std::error_code error) { closed.set_value(error); };
  }
};

// The descriptors this process has open.
std::vector<int> openDescriptors() {
  std::vector<int> found;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return found;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') found.push_back(std::stoi(entry->d_name));
  }
  ::closedir(directory);
  return found;
}

// The connected socket of this process whose own end is on localPort: the host's end of a
// loopback connection to a listener on that port.
int acceptedSocket(std::uint16_t localPort) {
  for (int fd : openDescriptors()) {
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t ownLength = sizeof own;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
        own.sin_family == AF_INET && ntohs(own.sin_port) == localPort &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
      return fd;
    }
  }
  return -1;
}

// Takes every descriptor the process may still open, below a lowered limit, as copies of
// one it has; gives them and the old limit back when it goes.
class DescriptorExhaustion {
 public:
  explicit DescriptorExhaustion(int copied) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const auto open = openDescriptors();
    rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(*std::max_element(open.begin(), open.end()) + 8);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(copied)) >= 0;) taken_.push_back(fd);
    error_ = errno;
  }
  ~DescriptorExhaustion() { release(); }

  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  int error() const { return error_; }

 private:
  rlimit old_{};
  std::vector<int> taken_;
  int error_ = 0;
};

// Lets a test wait for a log line.
class LogWatch final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool waitFor(const std::string& part) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] {
      return std::any_of(lines_.begin(), lines_.end(),
                         [&](const std::string& line) { return line.find(part) != line.npos; });
    });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::condition_variable_any changed_;
  std::vector<std::string> lines_;
};

// A host end (acceptor and accepted connections on the server queue) and a client end
// on its own queue, over real loopback TCP.
class TcpTransportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Sockets go on their own queues, before the queues.
    runOn(server, [&] {
      accepted.clear();
      if (acceptor) acceptor->cancel();
      acceptor.reset();
      return 0;
    });
    runOn(client, [&] {
      clientConnection.reset();
      return 0;
    });
  }

  std::uint16_t listen() {
    return runOn(server, [&] {
      auto created = TcpAcceptor::listen(server, "127.0.0.1", 0);
      EXPECT_TRUE(created) << created.error().message();
      acceptor = *created;
      acceptor->start(
          [this](std::shared_ptr<Transport> connection) {
            auto framed = FramedConnection::create(std::move(connection));
            framed->setSendBacklogLimit(backlogLimit);
            if (accepted.empty()) serverSide.attach(*framed);  // the first one is watched
            // An echo server.
            framed->onFrame = [this, weak = std::weak_ptr(framed)](Bytes payload) {
              auto self = weak.lock();
              if (!self) return;
              self->send(payload);
              largestBacklog = std::max(largestBacklog.load(), self->connection().queuedBytes());
            };
            framed->start();
            accepted.push_back(framed);
          },
          [](std::error_code error) { ADD_FAILURE() << error.message(); });
      return acceptor->port();
    });
  }

  void connect(std::uint16_t port, const char* address = "127.0.0.1") {
    runOn(client, [&] {
      clientConnection = FramedConnection::create(AsioTcpTransport::connect(client, address, port));
      clientSide.attach(*clientConnection);
      clientConnection->start();
      return 0;
    });
  }

  AsioQueue server{"server"};
  AsioQueue client{"client"};
  std::shared_ptr<TcpAcceptor> acceptor;
  std::vector<std::shared_ptr<FramedConnection>> accepted;  // on the server queue
  std::shared_ptr<FramedConnection> clientConnection;       // on the client queue
  Recorder serverSide;
  Recorder clientSide;
  std::size_t backlogLimit = FramedConnection::defaultSendBacklogLimit;
  std::atomic<std::size_t> largestBacklog{0};  // written on the server queue
};

TEST_F(TcpTransportTest, FramesMakeTheRoundTripAndAnEndReachesTheOtherSide) {
  const std::uint16_t port = listen();
  ASSERT_NE(port, 0);
  const std::vector<Bytes> payloads = {Bytes{1, 2, 3}, Bytes(), Bytes(3 * 1024 * 1024 + 7, 0x42)};
  clientSide.framesWanted = payloads.size();
  // Sent while the connection is still being made: they wait for it.
  runOn(client, [&] {
    clientConnection =
        FramedConnection::create(AsioTcpTransport::connect(client, "127.0.0.1", port));
    clientSide.attach(*clientConnection);
    clientConnection->start();
    for (const auto& payload : payloads) clientConnection->send(payload);
    return 0;
  });
  ASSERT_EQ(clientSide.ready.get_future().wait_for(patience), std::future_status::ready);

  ASSERT_EQ(clientSide.enoughFrames.get_future().wait_for(patience), std::future_status::ready);
  {
    std::lock_guard lock(clientSide.mutex);
    EXPECT_EQ(clientSide.frames, payloads);
  }

  // The client ends the connection: the host sees an orderly end.
  auto hostClosed = serverSide.closed.get_future();
  runOn(client, [&] {
    clientConnection->cancel();
    return 0;
  });
  ASSERT_EQ(hostClosed.wait_for(patience), std::future_status::ready);
  EXPECT_FALSE(hostClosed.get());
}

TEST_F(TcpTransportTest, FramesOfEverySizeSentBackToBackComeBackIntactAndInOrder) {
  const std::uint16_t port = listen();
  connect(port);
  ASSERT_EQ(clientSide.ready.get_future().wait_for(patience), std::future_status::ready);
  // Small frames share one read from the socket; the sizes around the read-ahead buffer
  // and a large one cross read boundaries in every way.
  std::vector<Bytes> payloads;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{27}, std::size_t{4091}, std::size_t{4092},
        std::size_t{4093}, std::size_t{4096}, std::size_t{70'000}, std::size_t{2}}) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + size);
    payloads.push_back(std::move(payload));
  }
  for (int i = 0; i < 200; ++i) payloads.push_back(Bytes{static_cast<std::uint8_t>(i)});
  clientSide.framesWanted = payloads.size();
  runOn(client, [&] {
    for (const auto& payload : payloads) clientConnection->send(payload);
    return 0;
  });
  ASSERT_EQ(clientSide.enoughFrames.get_future().wait_for(patience), std::future_status::ready);
  std::lock_guard lock(clientSide.mutex);
  EXPECT_EQ(clientSide.frames, payloads);
}

TEST_F(TcpTransportTest, APeerThatSendsButNeverReadsIsCutOffWithBoundedMemory) {
  backlogLimit = 64 * 1024;
  const std::uint16_t port = listen();
  // A plain socket that pipelines requests (each one echoed) and never reads a byte.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;  // keeps what the kernels absorb, before the host queues, small
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const timeval timeout{10, 0};  // a host that stopped reading must not hang the test
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  constexpr std::size_t payload = 1000;
  Bytes frame{0, 0, payload >> 8, payload & 0xff};
  frame.resize(4 + payload, 0x61);
  auto closed = serverSide.closed.get_future();
  std::size_t sent = 0;
  // Far more than the kernels' buffers and the limit together, unless the host ends it.
  while (sent < 256u * 1024 * 1024 &&
         closed.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);

  ASSERT_EQ(closed.wait_for(patience), std::future_status::ready) << sent << " bytes sent";
  EXPECT_EQ(closed.get(), std::error_code(FrameError::stalled));
  EXPECT_GT(largestBacklog.load(), backlogLimit) << "the host did queue for the peer";
  EXPECT_LE(largestBacklog.load(),
            backlogLimit + frame.size() + AsioTcpTransport::queuedSendOverhead);
}

TEST_F(TcpTransportTest, ASendIsReportedLaterNeverInsideTheCall) {
  const std::uint16_t port = listen();
  auto transport = AsioTcpTransport::connect(client, "127.0.0.1", port);
  std::promise<void> ready;
  runOn(client, [&] {
    transport->setStateHandler([&](const TransportState& state) {
      if (state.kind == TransportState::Kind::ready) ready.set_value();
    });
    transport->start();
    return 0;
  });
  ASSERT_EQ(ready.get_future().wait_for(patience), std::future_status::ready);
  std::promise<std::error_code> reported;
  bool called = false;  // touched on the client queue only
  const bool reportedInside = runOn(client, [&] {
    transport->send(Bytes{0, 0, 0, 1, 'x'}, [&](std::error_code error) {
      called = true;
      reported.set_value(error);
    });
    return called;
  });
  EXPECT_FALSE(reportedInside);
  auto outcome = reported.get_future();
  ASSERT_EQ(outcome.wait_for(patience), std::future_status::ready);
  EXPECT_FALSE(outcome.get());
  runOn(client, [&] {
    transport->setStateHandler(nullptr);
    transport->cancel();
    transport.reset();
    return 0;
  });
}

TEST_F(TcpTransportTest, AHugeAnnouncedFrameCostsOnlyWhatArrives) {
  const std::uint16_t port = listen();
  // A raw sender: a header announcing the largest frame, a few bytes, then silence.
  auto raw = runOn(client, [&] {
    auto transport = AsioTcpTransport::connect(client, "127.0.0.1", port);
    transport->start();
    Bytes bytes = {0x00, 0x80, 0x00, 0x00, 'a', 'b', 'c'};
    transport->send(bytes, nullptr);
    return transport;
  });

  // Wait until the host has the body read under way.
  std::size_t capacity = 0;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (capacity == 0 && std::chrono::steady_clock::now() < deadline) {
    capacity = runOn(server, [&] {
      return accepted.empty() ? 0 : accepted[0]->connection().receiveBufferCapacity();
    });
    if (capacity == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(capacity, 0u);
  EXPECT_LE(capacity, 2 * Transport::readChunkSize);
  EXPECT_LT(capacity, std::size_t{FramedConnection::maxFrameLength} / 16);
  runOn(client, [&] {
    raw->cancel();
    raw.reset();
    return 0;
  });
}

// A phone that drops off the network without closing is noticed within 30 s, idle or not.
TEST_F(TcpTransportTest, AcceptedConnectionsGiveUpOnAVanishedPeerWithinThirtySeconds) {
  const std::uint16_t port = listen();
  connect(port);
  ASSERT_EQ(serverSide.ready.get_future().wait_for(patience), std::future_status::ready);
  const int fd = acceptedSocket(port);
  ASSERT_GE(fd, 0);
  const auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0) << name;
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
  const int userTimeoutMs = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
  EXPECT_GT(idle, 0);
  EXPECT_GT(interval, 0);
  EXPECT_GT(probes, 0);
  EXPECT_LE(idle + interval * probes, 30) << "an idle connection";
  EXPECT_GT(userTimeoutMs, 0);
  EXPECT_LE(userTimeoutMs, 30'000) << "a connection with data waiting for an acknowledgement";
}

// Out of descriptors, accepting waits: the listening socket and its port stay, and the
// waiting connection is taken once there is room again.
TEST_F(TcpTransportTest, RunningOutOfDescriptorsPausesAcceptingAndKeepsThePort) {
#ifdef TAPDECK_SANITIZED
  // The undefined-behaviour sanitizer checks each new virtual call through a pipe, which
  // it cannot open here; the plain builds run this test.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  const std::uint16_t port = listen();
  auto watch = std::make_shared<LogWatch>();
  logger("transport")->sinks().push_back(watch);
  struct Unwatch {
    std::shared_ptr<LogWatch> watch;
    ~Unwatch() {
      auto& sinks = logger("transport")->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), watch), sinks.end());
    }
  } unwatch{watch};

  // Made before the descriptors run out: connecting needs none, accepting does.
  const int phone = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(phone, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    DescriptorExhaustion exhaustion(phone);
    ASSERT_EQ(exhaustion.error(), EMFILE);
    ASSERT_EQ(::connect(phone, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(watch->waitFor("cannot accept a connection now")) << "accept never failed";
    EXPECT_TRUE(runOn(server, [&] { return acceptor->isListening() && accepted.empty(); }));
  }
  ASSERT_EQ(serverSide.ready.get_future().wait_for(patience), std::future_status::ready)
      << "the waiting connection is accepted once descriptors are free";
  EXPECT_TRUE(runOn(server, [&] { return acceptor->isListening() && acceptor->port() == port; }));
  connect(port);  // and later ones too
  EXPECT_EQ(clientSide.ready.get_future().wait_for(patience), std::future_status::ready);
  ::close(phone);
}

TEST_F(TcpTransportTest, ConnectingToAClosedPortFailsWithTheSystemError) {
  const std::uint16_t port = listen();
  runOn(server, [&] {
    acceptor->cancel();
    return 0;
  });
  connect(port);
  auto closed = clientSide.closed.get_future();
  ASSERT_EQ(closed.wait_for(patience), std::future_status::ready);
  EXPECT_EQ(closed.get(), std::errc::connection_refused);
}

TEST_F(TcpTransportTest, AMalformedAddressFailsAtStart) {
  connect(1, "not-an-address");
  auto closed = clientSide.closed.get_future();
  ASSERT_EQ(closed.wait_for(patience), std::future_status::ready);
  EXPECT_TRUE(closed.get());
}

TEST_F(TcpTransportTest, ListeningOnAPortInUseReportsTheError) {
  const std::uint16_t port = listen();
  const std::error_code error = runOn(server, [&] {
    auto second = TcpAcceptor::listen(server, "127.0.0.1", port);
    return second.error();
  });
  EXPECT_EQ(error, std::errc::address_in_use);
  const std::error_code bad =
      runOn(server, [&] { return TcpAcceptor::listen(server, "256.0.0.1", 0).error(); });
  EXPECT_TRUE(bad);
}

}  // namespace
}  // namespace tapdeck
