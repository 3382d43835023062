// Both handshake sides over real connections: framed, encoded, in separate queues. The phone is
// the real client; the host side carries out a ServerHandshake as a session does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client_error.hpp"
#include "core/asio_queue.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "protocol/client_message.hpp"
#include "protocol/server_message.hpp"
#include "support/test_phone.hpp"
#include "transport/asio_tcp_transport.hpp"
#include "transport/client_handshake.hpp"
#include "transport/framed_connection.hpp"
#include "transport/handshake_error.hpp"
#include "transport/handshake_test_support.hpp"
#include "transport/hex.hpp"
#include "transport/memory_transport.hpp"
#include "transport/server_handshake.hpp"
#include "transport/tcp_acceptor.hpp"

namespace tapdeck {
namespace {

constexpr auto patience = std::chrono::seconds(10);

// Everything the host reports, for the test's thread. Over TCP the ends run on their own
// threads, so every access holds the lock. The phone's changes notify here too.
struct Observed {
  std::mutex mutex;
  std::condition_variable changed;

  // Host side.
  std::map<std::string, Key256> secrets;  // the host's pairing store
  std::vector<std::string> hostCodes;
  std::vector<std::error_code> hostErrors;
  std::vector<std::string> established;   // device IDs
  std::vector<std::string> hostReceived;  // sealed messages, by case name
  int hostCloses = 0;

  template <class Fn>
  void update(Fn fn) {
    {
      std::lock_guard lock(mutex);
      fn();
    }
    changed.notify_all();
  }
};

enum class UserAnswer { allow, deny, none };

// One accepted connection on the host: a ServerHandshake whose events are carried out as a
// session does, then the sealed channel answering ping with pong.
class HostConnection : public std::enable_shared_from_this<HostConnection> {
 public:
  HostConnection(std::shared_ptr<Transport> transport, Observed& observed, UserAnswer answer)
      : observed_(observed),
        answer_(answer),
        framed_(FramedConnection::create(std::move(transport))),
        handshake_("mac-7F3A", "Studio", [this](const std::string& deviceID) {
          std::lock_guard lock(observed_.mutex);
          auto found = observed_.secrets.find(deviceID);
          return found == observed_.secrets.end() ? std::nullopt
                                                  : std::optional<Key256>(found->second);
        }) {}

  void start() {
    framed_->onFrame = [weak = weak_from_this()](Bytes payload) {
      if (auto self = weak.lock()) self->receive(payload);
    };
    framed_->onClose = [&observed = observed_](std::error_code) {
      observed.update([&] { ++observed.hostCloses; });
    };
    framed_->start();
  }

 private:
  void receive(const Bytes& payload) {
    if (channel_) return receiveSealed(payload);
    auto message = HandshakeMessage::decode(payload);
    if (!message) return fail(message.error());
    auto events = handshake_.receive(*message);
    if (!events) return fail(events.error());
    carryOut(std::move(*events));
  }

  void receiveSealed(const Bytes& record) {
    auto plaintext = channel_->open(record);
    if (!plaintext) return fail(plaintext.error());
    auto message = decode<ClientMessage>(*plaintext);
    if (!message) return fail(message.error());
    observed_.update([&] { observed_.hostReceived.emplace_back(message->caseName()); });
    if (message->as<ClientMessage::Ping>()) {
      auto text = encode(ServerMessage{ServerMessage::Pong{}});
      framed_->send(channel_->seal(testing::textBytes(*text)).value());
    }
  }

  // Errors carry no reply: the connection just closes.
  void fail(std::error_code error) {
    observed_.update([&] { observed_.hostErrors.push_back(error); });
    framed_->cancel();
  }

  void carryOut(std::vector<ServerHandshake::Event> events) {
    for (auto& event : events) {
      std::visit([this](auto& e) { carryOut(e); }, event);
    }
  }
  void carryOut(const ServerHandshake::Send& send) {
    framed_->send(send.message.encoded().value());
  }
  void carryOut(const ServerHandshake::ApprovePairing& request) {
    observed_.update([&] { observed_.hostCodes.push_back(request.code); });
    if (answer_ == UserAnswer::none) return;
    // The user's answer comes back later, through the connection's queue.
    framed_->queue().post([weak = weak_from_this(), allow = answer_ == UserAnswer::allow] {
      if (auto self = weak.lock()) self->carryOut(self->handshake_.approve(allow));
    });
  }
  void carryOut(const ServerHandshake::Paired& paired) {
    observed_.update([&] { observed_.secrets.insert_or_assign(paired.deviceID, paired.secret); });
  }
  void carryOut(const ServerHandshake::Established& established) {
    channel_ = established.channel;
    observed_.update([&] { observed_.established.push_back(established.deviceID); });
  }
  void carryOut(const ServerHandshake::Finish&) {
    // Close once the frames before have left: an empty send completes after them.
    framed_->connection().send({}, [framed = framed_](std::error_code) { framed->cancel(); });
  }

  Observed& observed_;
  const UserAnswer answer_;
  std::shared_ptr<FramedConnection> framed_;
  ServerHandshake handshake_;
  std::shared_ptr<SecureChannel> channel_;
};

// What the test does to the phone's behaviour.
struct PhoneBehaviour {
  std::function<void(HandshakeMessage&)> alter = {};  // applied to every message the phone sends
  bool confirmsCode = true;  // the phone's user agrees that the codes match
};

// Where the two ends meet: an in-memory pair on manual queues, or loopback TCP between two
// Asio queues.
class Network {
 public:
  using Opened = std::function<void(std::shared_ptr<Transport>)>;
  virtual ~Network() = default;
  // A new connection: each end is handed over on its own queue.
  virtual void connect(Opened onHost, Opened onPhone) = 0;
  // Lets both ends work until done() holds (called with observed's lock held).
  virtual bool runUntil(Observed& observed, const std::function<bool()>& done) = 0;
  // Runs fn on the host's, then on the phone's queue, and waits for both.
  virtual void onBothQueues(const std::function<void()>& onHost,
                            const std::function<void()>& onPhone) = 0;
};

class MemoryNetwork final : public Network {
 public:
  void connect(Opened onHost, Opened onPhone) override {
    auto [hostEnd, phoneEnd] = MemoryTransport::makePair(host_, phone_);
    onHost(hostEnd);
    onPhone(phoneEnd);
  }
  bool runUntil(Observed& observed, const std::function<bool()>& done) override {
    clock_.runUntilIdle();
    std::lock_guard lock(observed.mutex);
    return done();
  }
  void onBothQueues(const std::function<void()>& onHost,
                    const std::function<void()>& onPhone) override {
    onHost();
    onPhone();
    clock_.runUntilIdle();
  }

 private:
  VirtualClock clock_;
  ManualQueue host_{clock_, "host"};
  ManualQueue phone_{clock_, "phone"};
};

class TcpNetwork final : public Network {
 public:
  TcpNetwork() {
    runOn(host_, [this] {
      auto listening = TcpAcceptor::listen(host_, "127.0.0.1", 0);
      ASSERT_TRUE(listening) << listening.error().message();
      acceptor_ = *listening;
      acceptor_->start(
          [this](std::shared_ptr<Transport> connection) {
            if (pending_) std::exchange(pending_, nullptr)(std::move(connection));
          },
          [](std::error_code error) { ADD_FAILURE() << error.message(); });
      port_ = acceptor_->port();
    });
  }
  ~TcpNetwork() override {
    runOn(host_, [this] {
      if (acceptor_) acceptor_->cancel();
      acceptor_.reset();
    });
  }

  void connect(Opened onHost, Opened onPhone) override {
    runOn(host_, [&] { pending_ = std::move(onHost); });
    runOn(phone_, [&] { onPhone(AsioTcpTransport::connect(phone_, "127.0.0.1", port_)); });
  }
  bool runUntil(Observed& observed, const std::function<bool()>& done) override {
    std::unique_lock lock(observed.mutex);
    return observed.changed.wait_for(lock, patience, done);
  }
  void onBothQueues(const std::function<void()>& onHost,
                    const std::function<void()>& onPhone) override {
    runOn(host_, onHost);
    runOn(phone_, onPhone);
  }

 private:
  static void runOn(AsioQueue& queue, const std::function<void()>& fn) {
    std::promise<void> done;
    queue.post([&] {
      fn();
      done.set_value();
    });
    if (done.get_future().wait_for(patience) != std::future_status::ready) {
      ADD_FAILURE() << queue.name() << " queue did not answer";
      std::abort();  // the task still refers to this frame
    }
  }

  AsioQueue host_{"host"};
  AsioQueue phone_{"phone"};
  std::shared_ptr<TcpAcceptor> acceptor_;  // on the host queue
  Opened pending_;                         // on the host queue
  std::uint16_t port_ = 0;
};

enum class Wire { memory, tcp };

class ClientServerHandshakeTest : public ::testing::TestWithParam<Wire> {
 protected:
  using PhoneRecord = testing::TestPhone::Record;

  void SetUp() override {
    if (GetParam() == Wire::memory) {
      network = std::make_unique<MemoryNetwork>();
    } else {
      network = std::make_unique<TcpNetwork>();
    }
  }
  void TearDown() override {
    // Connections go on their own queues, before the queues.
    network->onBothQueues([this] { hosts.clear(); }, [this] { phones.clear(); });
    network.reset();
  }

  // Runs one connection until both ends have closed, or until done() holds (called with
  // observed's lock held). Returns the phone.
  std::shared_ptr<testing::TestPhone> connect(
      ClientHandshake::Mode mode, UserAnswer answer, PhoneBehaviour behaviour = {},
      std::function<bool(const PhoneRecord& phone)> done = {}) {
    {
      std::lock_guard lock(observed.mutex);
      closesBefore = observed.hostCloses;
    }
    std::shared_ptr<testing::TestPhone> phone;
    network->connect(
        [this, answer](std::shared_ptr<Transport> transport) {
          hosts.push_back(std::make_shared<HostConnection>(std::move(transport), observed, answer));
          hosts.back()->start();
        },
        [&](std::shared_ptr<Transport> transport) {
          ClientConnection::Options options{"phone-1", "Ana's phone", std::move(mode)};
          if (behaviour.alter) {
            options.beforeHandshakeSend = [alter = behaviour.alter](HandshakeMessage& message) {
              alter(message);
              return true;
            };
          }
          phone = testing::TestPhone::connect(
              std::move(transport), std::move(options),
              {.autoConfirm = behaviour.confirmsCode,
               .onChange = [&observed = observed] { observed.update([] {}); }});
          phones.push_back(phone);
        });
    if (!done) {
      done = [this](const PhoneRecord& record) {
        return record.closed && observed.hostCloses > closesBefore;
      };
    }
    EXPECT_TRUE(network->runUntil(observed, [&] { return done(phone->record()); }))
        << "the connection did not get there";
    return phone;
  }

  std::unique_ptr<Network> network;
  Observed observed;
  int closesBefore = 0;
  std::vector<std::shared_ptr<HostConnection>> hosts;       // on the host queue
  std::vector<std::shared_ptr<testing::TestPhone>> phones;  // on the phone queue
};

using testing::Kinds;

// The handshake messages a phone received, as described.
Kinds handshakeOf(const testing::TestPhone::Record& phone) {
  Kinds described;
  for (const auto& message : phone.handshake) described.push_back(testing::describe(message));
  return described;
}

// The host ended the connection in order, and nothing went wrong on the phone's side.
void expectClosedInOrderByTheHost(const testing::TestPhone::Record& phone) {
  ASSERT_TRUE(phone.closed);
  EXPECT_EQ(phone.closed->error, make_error_code(ClientError::closedByHost));
  EXPECT_EQ(phone.closed->transportError, std::error_code()) << "end of stream, not a reset";
}

TEST_P(ClientServerHandshakeTest, APhonePairsThenResumesAndTalksOverTheChannel) {
  const auto pairing = connect(ClientHandshake::Pair{}, UserAnswer::allow)->record();
  EXPECT_EQ(handshakeOf(pairing), (Kinds{"pairCommit", "pairReveal", "pairAccepted"}));
  expectClosedInOrderByTheHost(pairing);
  EXPECT_FALSE(pairing.established);
  ASSERT_TRUE(pairing.paired);
  const ClientHandshake::Paired paired = *pairing.paired;
  EXPECT_EQ(paired.macID, "mac-7F3A");
  EXPECT_EQ(paired.macName, "Studio");
  {
    std::lock_guard lock(observed.mutex);
    ASSERT_EQ(observed.hostCodes.size(), 1u);
    EXPECT_EQ(pairing.code, observed.hostCodes[0]);
    EXPECT_TRUE(observed.hostErrors.empty());
    EXPECT_TRUE(observed.established.empty());  // a pairing gives no channel
    ASSERT_EQ(observed.secrets.size(), 1u);
    ASSERT_EQ(observed.secrets.count("phone-1"), 1u);
    EXPECT_TRUE(observed.secrets.at("phone-1") == paired.secret);
  }

  auto resumed = connect(ClientHandshake::Resume{paired.macID, paired.secret}, UserAnswer::none, {},
                         [](const PhoneRecord& phone) { return phone.established; });
  resumed->send(ClientMessage::Ping{});
  ASSERT_TRUE(network->runUntil(observed, [&] { return !resumed->record().messages.empty(); }));
  const auto record = resumed->record();
  EXPECT_EQ(handshakeOf(record), Kinds{"serverHello"});
  EXPECT_EQ(resumed->receivedCases(), Kinds{"pong"});
  EXPECT_FALSE(record.closed);  // a resumed connection stays open
  std::lock_guard lock(observed.mutex);
  EXPECT_EQ(observed.established, std::vector<std::string>{"phone-1"});
  EXPECT_EQ(observed.hostReceived, Kinds{"ping"});
  EXPECT_TRUE(observed.hostErrors.empty());
}

// Every way a handshake can end without a channel or a pairing: the phone sees the frames
// listed, then the host closes the connection in order.
TEST_P(ClientServerHandshakeTest, EveryRefusalEndsTheConnectionFromTheHost) {
  struct Case {
    const char* name;
    bool paired = false;  // the host holds a secret for the phone
    bool pairMode = false;
    UserAnswer answer = UserAnswer::none;
    PhoneBehaviour behaviour = {};
    Kinds phoneFrames = {};
    std::optional<RejectReason> rejected = {};
    std::vector<std::error_code> hostErrors = {};
  };
  auto alterHello = [](HandshakeMessage& m) {
    if (auto* hello = std::get_if<HandshakeMessage::ClientHello>(&m.value)) {
      hello->hello.version = 3;
    }
  };
  auto alterFinish = [](HandshakeMessage& m) {
    if (auto* finish = std::get_if<HandshakeMessage::ClientFinish>(&m.value)) {
      finish->proof[9] ^= 0x01;
    }
  };
  auto alterConfirm = [](HandshakeMessage& m) {
    if (auto* confirm = std::get_if<HandshakeMessage::PairConfirm>(&m.value)) {
      confirm->proof[0] ^= 0x40;
    }
  };
  auto pairNonceFirst = [](HandshakeMessage& m) {
    if (m.as<HandshakeMessage::ClientHello>()) m = HandshakeMessage::pairNonce(Bytes(32, 1));
  };
  auto helloTwice = [hello = std::optional<HandshakeMessage>()](HandshakeMessage& m) mutable {
    if (m.as<HandshakeMessage::ClientHello>()) hello = m;
    if (m.as<HandshakeMessage::ClientFinish>()) m = *hello;
  };
  const Key256 secret = testing::filledKey(0x5E);
  const Case cases[] = {
      {.name = "another protocol version",
       .paired = true,
       .behaviour = {.alter = alterHello},
       .phoneFrames = {"reject:versionMismatch"},
       .rejected = RejectReason::versionMismatch},
      {.name = "an unknown phone",
       .phoneFrames = {"reject:unknownDevice"},
       .rejected = RejectReason::unknownDevice},
      {.name = "the user declines",
       .pairMode = true,
       .answer = UserAnswer::deny,
       .behaviour = {.confirmsCode = false},
       .phoneFrames = {"pairCommit", "pairReveal", "reject:denied"},
       .rejected = RejectReason::denied},
      {.name = "a wrong clientFinish proof",
       .paired = true,
       .behaviour = {.alter = alterFinish},
       .phoneFrames = {"serverHello"},
       .hostErrors = {HandshakeError::badProof}},
      {.name = "a wrong pairConfirm proof",
       .pairMode = true,
       .behaviour = {.alter = alterConfirm},
       .phoneFrames = {"pairCommit", "pairReveal"},
       .hostErrors = {HandshakeError::badProof}},
      {.name = "a pairNonce instead of the hello",
       .pairMode = true,
       .behaviour = {.alter = pairNonceFirst},
       .hostErrors = {HandshakeError::unexpectedMessage}},
      {.name = "a second hello instead of clientFinish",
       .paired = true,
       .behaviour = {.alter = helloTwice},
       .phoneFrames = {"serverHello"},
       .hostErrors = {HandshakeError::unexpectedMessage}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    observed.update([&] {
      observed.secrets.clear();
      if (c.paired) observed.secrets.emplace("phone-1", secret);
      observed.hostErrors.clear();
    });
    ClientHandshake::Mode mode = ClientHandshake::Resume{"mac-7F3A", secret};
    if (c.pairMode) mode = ClientHandshake::Pair{};
    const auto phone = connect(mode, c.answer, c.behaviour)->record();

    EXPECT_EQ(handshakeOf(phone), c.phoneFrames);
    EXPECT_EQ(phone.rejected, c.rejected);
    expectClosedInOrderByTheHost(phone);
    EXPECT_FALSE(phone.paired);
    std::lock_guard lock(observed.mutex);
    EXPECT_EQ(observed.hostErrors, c.hostErrors);
    EXPECT_TRUE(observed.established.empty());
    EXPECT_EQ(observed.secrets.size(), c.paired ? 1u : 0u);  // no pairing stored
  }
}

INSTANTIATE_TEST_SUITE_P(Wires, ClientServerHandshakeTest,
                         ::testing::Values(Wire::memory, Wire::tcp), [](const auto& info) {
                           return info.param == Wire::memory ? "InMemory" : "LoopbackTcp";
                         });

}  // namespace
}  // namespace tapdeck
