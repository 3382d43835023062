#include "client/client_connection.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "client/client_error.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "transport/memory_transport.hpp"

namespace tapdeck {
namespace {

// A phone whose host end of the connection is left bare: the test plays the network.
struct Wire {
  VirtualClock clock;
  ManualQueue phoneQueue{clock, "phone"};
  ManualQueue hostQueue{clock, "host"};
  MemoryTransport::Pair ends = MemoryTransport::makePair(phoneQueue, hostQueue);
  std::vector<ClientConnection::Event> events;
  std::shared_ptr<ClientConnection> phone = ClientConnection::create(
      phoneQueue, ends.first, {"phone-1", "Phone", ClientHandshake::Pair{}},
      [this](ClientConnection::Event event) { events.push_back(std::move(event)); });
};

// Who ended the connection, as Closed tells it; and never inside the call that ended it.
TEST(ClientConnectionTest, ClosedSaysWhoEndedTheConnection) {
  struct Case {
    const char* name;
    std::function<void(Wire&)> end;  // run on the phone's queue once the host is reached
    std::error_code error;
    std::error_code transportError;
  };
  const auto reset = std::make_error_code(std::errc::connection_reset);
  const Case cases[] = {
      {"this side closes", [](Wire& w) { w.phone->close(); }, {}, {}},
      {"the host ends the stream",
       [](Wire& w) { w.ends.second->cancel(); },
       ClientError::closedByHost,
       {}},
      {"the host resets", [&](Wire& w) { w.ends.first->fail(reset); }, ClientError::closedByHost,
       reset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    wire.phone->start();
    wire.clock.runUntilIdle();
    ASSERT_TRUE(wire.events.empty());
    wire.phoneQueue.post([&] {
      c.end(wire);
      EXPECT_TRUE(wire.events.empty()) << "reported inside the call";
    });
    wire.clock.runUntilIdle();
    ASSERT_EQ(wire.events.size(), 1u);
    const auto* closed = std::get_if<ClientConnection::Closed>(&wire.events[0]);
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->error, c.error);
    EXPECT_TRUE(closed->reachedHost);
    EXPECT_EQ(closed->transportError, c.transportError);
  }
}

}  // namespace
}  // namespace tapdeck
