#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/asio_queue.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/fake/fake_user_defaults.hpp"
#include "server/recording_delegate.hpp"
#include "server/remote_server.hpp"
#include "server/tcp_listener.hpp"
#include "support/test_phone.hpp"
#include "transport/asio_tcp_transport.hpp"

namespace tapdeck::testing {
namespace {

// Runs work on queue and waits for it to finish.
void runOn(AsioQueue& queue, const std::function<void()>& work) {
  std::promise<void> done;
  queue.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

// The production wiring over loopback TCP: a phone pairs (the user approves), reconnects,
// resumes with the secret it was given and pings.
TEST(RemoteServerTcpTest, PhonePairsThenResumesAndPingsOverLoopback) {
  const std::string macID = "0B6E3F2A-8C4D-4E1F-A2B3-C4D5E6F70819";
  AsioQueue mainQueue("main");  // stands in for the main thread
  AsioQueue phoneQueue("phone");
  FakeServiceAdvertiser advertiser;
  FakeUserDefaults defaults;
  auto delegate = std::make_shared<RecordingDelegate>();

  // The host's pairing store: written on the main queue, read on the server queue.
  std::mutex storeMutex;
  std::map<std::string, Key256> store;
  delegate->onRequest = [](const PairingRequestPtr& request) { request->respond(true); };
  delegate->onPair = [&](const std::string& deviceID, const Key256& secret) {
    std::lock_guard lock(storeMutex);
    store[deviceID] = secret;
  };

  // Outlives the server, as the host's does; its thread is joined before what the server's
  // functions use goes.
  AsioQueue serverQueue("server");
  auto server = RemoteServer::make(
      macID, "Loopback Mac",
      {mainQueue, std::make_shared<TcpListenerFactory>(serverQueue), advertiser, defaults},
      {.fixedPort = std::nullopt, .bindAddress = "127.0.0.1"});
  server->setDelegate(delegate);
  server->setSecretForDevice([&](const std::string& deviceID) -> std::optional<Key256> {
    std::lock_guard lock(storeMutex);
    auto found = store.find(deviceID);
    if (found == store.end()) return std::nullopt;
    return found->second;
  });
  server->start();

  const auto advertising = delegate->waitFor(Report::Kind::state, [](const Report& report) {
    return report.state.kind == RemoteServerState::Kind::advertising;
  });
  ASSERT_TRUE(advertising);
  const std::uint16_t port = advertising->state.port;
  ASSERT_NE(port, 0);
  ASSERT_TRUE(advertiser.current());
  EXPECT_EQ(advertiser.current()->port, port);

  std::shared_ptr<TestPhone> pairing;
  std::shared_ptr<TestPhone> resumed;
  auto connect = [&](std::shared_ptr<TestPhone>& phone, ClientHandshake::Mode mode) {
    runOn(phoneQueue, [&] {
      phone = TestPhone::connect(AsioTcpTransport::connect(phoneQueue, "127.0.0.1", port),
                                 {"loopback-phone", "Test Phone", std::move(mode)});
    });
  };

  connect(pairing, ClientHandshake::Pair{});
  ASSERT_TRUE(pairing->waitUntil([](const TestPhone::Record& r) { return r.paired && r.closed; }));
  const Key256 secret = pairing->record().paired->secret;
  EXPECT_EQ(pairing->record().paired->macID, macID);
  {
    std::lock_guard lock(storeMutex);
    ASSERT_TRUE(store.count("loopback-phone"));
    EXPECT_EQ(store["loopback-phone"], secret);
  }

  connect(resumed, ClientHandshake::Resume{macID, secret});
  ASSERT_TRUE(resumed->waitUntil([](const TestPhone::Record& r) { return r.established; }));
  runOn(phoneQueue, [&] { resumed->send(ClientMessage::Ping{}); });
  ASSERT_TRUE(resumed->waitUntil([](const TestPhone::Record& r) { return !r.messages.empty(); }));
  EXPECT_EQ(resumed->record().messages, std::vector<ServerMessage>{ServerMessage::Pong{}});
  const auto connected = delegate->waitFor(Report::Kind::connect);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->peer->deviceID(), "loopback-phone");

  runOn(phoneQueue, [&] {
    pairing.reset();
    resumed.reset();
  });
  server.reset();  // its connections are closed on the server queue, which goes last
}

}  // namespace
}  // namespace tapdeck::testing
