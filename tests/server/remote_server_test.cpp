/*
 * Checks how the server creates, advertises, replaces and gives up its listener, and what its
 * delegate hears of it. The tests cause failures through a controllable listener factory and
 * advertiser, then run the queues by hand and compare the server's state with the recorded
 * reports. Starting, failing and reporting are all queued work, so an expectation holds only after
 * the right queue has run. Some tests run the server queue alone to stop between a state change
 * and its report.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "server/server_fixture.hpp"
#include "transport/handshake_message.hpp"

namespace tapdeck::testing {
namespace {

using State = RemoteServerState;

// A failed state carries the error's message text. Building the expected text from the same code
// avoids literals that differ between standard libraries.
std::string textOf(std::errc code) { return std::make_error_code(code).message(); }

class RemoteServerTest : public ServerFixture {};

TEST_F(RemoteServerTest, PublishesTheServiceOnceTheListenerIsReady) {
  EXPECT_EQ(server->state(), State::stopped());
  server->start();
  EXPECT_FALSE(advertiser.current()) << "start() only queues the listener's creation";
  clock.runUntilIdle();

  const auto port = factory->latest()->port();
  // Comparing the whole list makes an extra, repeated or misplaced state fail the test, not just a
  // missing one.
  EXPECT_EQ(delegate->states(), (std::vector{State::starting(), State::advertising(port)}));
  EXPECT_EQ(server->state(), State::advertising(port));
  EXPECT_EQ(factory->latest()->parameters().bindAddress, "0.0.0.0");
  EXPECT_FALSE(factory->latest()->parameters().port) << "the system picks the port";

  const auto service = advertiser.current();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->name, macName);
  EXPECT_EQ(service->type, "_quorvanevorel._tcp");
  EXPECT_EQ(service->port, port);
  // Exactly the identity and the handshake version that the host speaks.
  const std::vector<std::pair<std::string, std::string>> txt{
      {"id", macID}, {"v", std::to_string(ClientHello::currentVersion)}};
  EXPECT_EQ(service->txt, txt);
}

TEST_F(RemoteServerTest, FixedPortIsAskedForAndAdvertised) {
  // Made directly instead of through makeServer() in order to pass its own options. The delegate
  // is set per server, so the new one needs it again.
  server = RemoteServer::make(macID, macName, {mainQueue, factory, advertiser, defaults},
                              {.fixedPort = 5123, .bindAddress = "127.0.0.1"});
  server->setDelegate(delegate);
  startServer();
  ASSERT_TRUE(factory->latest());
  EXPECT_EQ(factory->latest()->parameters().port, std::optional<std::uint16_t>(5123));
  EXPECT_EQ(factory->latest()->parameters().bindAddress, "127.0.0.1");
  EXPECT_EQ(server->state(), State::advertising(5123));
  EXPECT_EQ(advertiser.current()->port, 5123);
}

TEST_F(RemoteServerTest, PeerToPeerFollowsTheDefaultsKeyReadAtCreation) {
  struct Case {
    std::optional<bool> noPeerToPeer;
    bool expected;
  };
  // Only a stored true turns peer-to-peer off; an absent key behaves like false.
  for (const auto& [noPeerToPeer, expected] :
       {Case{std::nullopt, true}, Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(noPeerToPeer ? (*noPeerToPeer ? "true" : "false") : "absent");
    if (noPeerToPeer) {
      defaults.setBool("noPeerToPeer", *noPeerToPeer);
    } else {
      // Clears whatever an earlier case stored, so the absent case does not depend on its place in
      // the list.
      defaults.remove("noPeerToPeer");
    }
    // Made after the key is set, so that each case's server reads that case's value.
    server = makeServer();
    startServer();
    EXPECT_EQ(factory->latest()->parameters().includePeerToPeer, expected);
    ASSERT_TRUE(advertiser.current());
    EXPECT_EQ(advertiser.current()->includePeerToPeer, expected);
  }
}

TEST_F(RemoteServerTest, StartWhileAListenerExistsDoesNothing) {
  server->start();
  // This second call comes before any queue has run, while the first start is still pending; the
  // third comes once the listener is advertised. Together they must lead to a single creation and
  // a single publication.
  server->start();
  clock.runUntilIdle();
  server->start();
  clock.runUntilIdle();
  EXPECT_EQ(factory->creationCount(), 1u);
  EXPECT_EQ(advertiser.publishCount(), 1u);
  EXPECT_EQ(delegate->states(),
            (std::vector{State::starting(), State::advertising(factory->latest()->port())}));
}

TEST_F(RemoteServerTest, CreationFailureIsNotRetried) {
  factory->failNextCreation(std::make_error_code(std::errc::address_in_use));
  startServer();
  // Twenty times the three-second restart delay, so a scheduled retry would show up as a second
  // creation.
  clock.advance(seconds(60));
  EXPECT_EQ(factory->creationCount(), 1u);
  // No starting state comes first: when creation itself fails, the failure is the only state
  // reported.
  EXPECT_EQ(delegate->states(), std::vector{State::failed(textOf(std::errc::address_in_use))});
  EXPECT_FALSE(advertiser.current());

  // Until someone starts it again.
  server->start();
  clock.runUntilIdle();
  EXPECT_EQ(server->state(), State::advertising(factory->latest()->port()));
}

TEST_F(RemoteServerTest, FailedListenerIsReplacedEveryThreeSecondsAndSessionsLive) {
  startServer();
  auto phone = resumedPhone("phone-1");
  // Drops the startup reports, so that each round's list begins with its failure.
  delegate->clear();

  // The second round shows that a replacement listener is itself replaced when it fails.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const auto failing = factory->latest();
    failing->fail(std::make_error_code(std::errc::network_down));
    clock.runUntilIdle();
    EXPECT_EQ(server->state(), State::failed(textOf(std::errc::network_down)));
    EXPECT_FALSE(advertiser.current()) << "a dropped listener is not advertised";

    clock.advance(RemoteServer::restartDelay - std::chrono::milliseconds(1));
    // One millisecond before the delay is over the count still equals the round; the last
    // millisecond adds one. Round 1 goes from 1 to 2 creations, round 2 from 2 to 3.
    EXPECT_EQ(factory->creationCount(), static_cast<std::size_t>(round));
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(factory->creationCount(), static_cast<std::size_t>(round + 1));

    const auto port = factory->latest()->port();
    EXPECT_NE(factory->latest(), failing);
    EXPECT_EQ(delegate->states(), (std::vector{State::failed(textOf(std::errc::network_down)),
                                               State::starting(), State::advertising(port)}));
    ASSERT_TRUE(advertiser.current());
    EXPECT_EQ(advertiser.current()->port, port);
    delegate->clear();
  }

  // The connection accepted by the first listener is still served.
  phone->send(ClientMessage::Ping{});
  clock.runUntilIdle();
  EXPECT_FALSE(phone->record().closed);
  EXPECT_EQ(phone->record().messages, std::vector<ServerMessage>{ServerMessage::Pong{}});
}

// Paired phones remember the port: a replacement listener asks for the one before, and takes
// whatever the system gives only when that one is taken.
TEST_F(RemoteServerTest, AReplacedListenerTakesBackItsPortWhenItCan) {
  startServer();
  const std::uint16_t first = factory->latest()->port();
  factory->latest()->fail(std::make_error_code(std::errc::network_down));
  clock.advance(RemoteServer::restartDelay);
  ASSERT_EQ(factory->creationCount(), 2u);
  EXPECT_EQ(factory->latest()->parameters().port, std::optional(first));
  EXPECT_EQ(server->state(), State::advertising(first));

  factory->latest()->fail(std::make_error_code(std::errc::network_down));
  // Fails just the next creation, the one asking for the old port, so the attempt without a port
  // that follows can succeed.
  factory->failNextCreation(std::make_error_code(std::errc::address_in_use));
  clock.advance(RemoteServer::restartDelay);
  // The count includes failed attempts: the first listener, its replacement, the refused attempt
  // and the fallback make four. Both of the last two fall within one restart delay, so the
  // fallback does not wait for another.
  ASSERT_EQ(factory->creationCount(), 4u) << "the old port, then any";
  EXPECT_FALSE(factory->latest()->parameters().port);
  const std::uint16_t second = factory->latest()->port();
  EXPECT_NE(second, first);
  EXPECT_EQ(server->state(), State::advertising(second));
  EXPECT_EQ(advertiser.current()->port, second);
}

TEST_F(RemoteServerTest, WaitingListenerStaysAndBecomesReadyAgain) {
  startServer();
  const auto listener = factory->latest();
  delegate->clear();
  // Waiting is reported as a failed state too, but unlike fail() it must not schedule a
  // replacement. The ten seconds advanced below go well past the restart delay to show that none
  // is created.
  listener->enterWaiting(std::make_error_code(std::errc::network_unreachable));
  clock.runUntilIdle();
  listener->becomeReady();
  clock.advance(seconds(10));
  EXPECT_EQ(delegate->states(), (std::vector{State::failed(textOf(std::errc::network_unreachable)),
                                             State::advertising(listener->port())}));
  EXPECT_EQ(factory->creationCount(), 1u);
  // Still the first publication: becoming ready again does not publish the service a second time.
  EXPECT_EQ(advertiser.publishCount(), 1u);
}

TEST_F(RemoteServerTest, AdvertisingFailureShowsWhileConnectionsAreStillServed) {
  startServer();
  const auto port = factory->latest()->port();
  ASSERT_TRUE(advertiser.fail("Daemon not running"));
  clock.runUntilIdle();
  // The advertiser's error text becomes the server's state although the listener itself is still
  // working, which the phone resumed next relies on.
  EXPECT_EQ(server->state(), State::failed("Daemon not running"));

  auto phone = resumedPhone("phone-1");
  EXPECT_EQ(delegate->ofKind(Report::Kind::connect).size(), 1u);

  // The daemon comes back.
  ASSERT_TRUE(advertiser.establish(macName));
  clock.runUntilIdle();
  // The same port appears in both advertising states because the listener was never replaced.
  EXPECT_EQ(delegate->states(),
            (std::vector{State::starting(), State::advertising(port),
                         State::failed("Daemon not running"), State::advertising(port)}));
}

// Counts the reports that reach it.
class CountingDelegate final : public RemoteServerDelegate {
 public:
  explicit CountingDelegate(std::shared_ptr<int> count) : count_(std::move(count)) {}
  void serverDidChangeState(RemoteServer&, const RemoteServerState&) override { ++*count_; }
  void serverDidRequestPairing(RemoteServer&, const PairingRequestPtr&) override { ++*count_; }
  void serverDidWithdrawPairing(RemoteServer&, const PairingRequestPtr&) override { ++*count_; }
  void serverDidPair(RemoteServer&, const std::string&, const std::string&,
                     const Key256&) override {
    ++*count_;
  }
  void serverDidConnect(RemoteServer&, const RemotePeerPtr&) override { ++*count_; }
  void serverDidDisconnect(RemoteServer&, const RemotePeerPtr&) override { ++*count_; }
  void serverDidReceive(RemoteServer&, const ClientMessage&, const RemotePeerPtr&) override {
    ++*count_;
  }

 private:
  // Shared with the test, which can therefore still read the count after the delegate has been
  // destroyed.
  std::shared_ptr<int> count_;
};

TEST_F(RemoteServerTest, ReportsAreDroppedWhenTheDelegateOrServerIsGone) {
  auto count = std::make_shared<int>(0);
  auto counting = std::make_shared<CountingDelegate>(count);
  server->setDelegate(counting);
  server->start();
  serverQueue.runUntilIdle();  // state changes made, their reports wait on the main queue
  // The server must not keep its delegate alive: this reset has to destroy it while the starting
  // and advertising reports are still queued. Otherwise the count would reach 2.
  counting.reset();
  clock.runUntilIdle();
  EXPECT_EQ(*count, 0);

  // Reports already queued when the server goes are dropped too.
  counting = std::make_shared<CountingDelegate>(count);
  server->setDelegate(counting);
  factory->latest()->fail(std::make_error_code(std::errc::network_down));
  serverQueue.runUntilIdle();
  // The failed state's report is queued at this point and a restart is due in three seconds.
  // Advancing ten seconds gives both their chance, and neither may reach the delegate, which is
  // still alive.
  server.reset();
  clock.advance(seconds(10));
  EXPECT_EQ(*count, 0);

  // The same delegate does receive reports from a live server.
  server = makeServer();
  server->setDelegate(counting);
  startServer();
  // One report for starting and one for advertising.
  EXPECT_EQ(*count, 2);
}

TEST_F(RemoteServerTest, ReleasedServerEndsItsListenerAndConnectionsOnTheServerQueue) {
  startServer();
  const auto listener = factory->latest();
  auto resumed = resumedPhone("phone-1");
  PairingRequestPtr request;
  // Keeps the question without answering it, so the release meets one established connection and
  // one still in its pairing handshake.
  delegate->onRequest = [&](const PairingRequestPtr& asked) { request = asked; };
  auto pairing = connectPhone({"new-phone", "Test Phone", ClientHandshake::Pair{}});
  clock.runUntilIdle();
  ASSERT_TRUE(request);
  // Forgets the setup's reports, so the final check for an empty list covers only what follows the
  // release.
  delegate->clear();

  server.reset();  // on the test's thread, as the host's model lets go of it on the main one
  EXPECT_FALSE(advertiser.current()) << "the service is withdrawn at once";
  EXPECT_TRUE(listener->isListening()) << "the listener is ended on its own queue";
  serverQueue.runUntilIdle();
  EXPECT_FALSE(listener->isListening());
  EXPECT_TRUE(request->isWithdrawn());
  // Lets the closes reach the phones and runs whatever is left on the queues, so a late report
  // would be caught by the last expectation.
  clock.runUntilIdle();
  EXPECT_TRUE(resumed->record().closed);
  EXPECT_TRUE(pairing->record().closed);
  EXPECT_TRUE(delegate->all().empty()) << "a server that is gone reports nothing";
}

}  // namespace
}  // namespace tapdeck::testing
