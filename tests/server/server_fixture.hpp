#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/fake/fake_user_defaults.hpp"
#include "server/memory_listener.hpp"
#include "server/recording_delegate.hpp"
#include "server/remote_server.hpp"
#include "support/test_phone.hpp"
#include "transport/crypto.hpp"

namespace tapdeck::testing {

inline Key256 randomKey() { return *Key256::fromBytes(crypto::randomBytes(Key256::size)); }

// A server on an in-memory listener with main, server and phone queues on one virtual clock.
class ServerFixture : public ::testing::Test {
 protected:
  static constexpr const char* macID = "6F1C2B7A-0D1E-4C55-9A0B-3E2F1D4C5B6A";
  static constexpr const char* macName = "Test Mac";

  void SetUp() override { server = makeServer(); }

  std::shared_ptr<RemoteServer> makeServer(RemoteServerOptions options = {}) {
    auto made =
        RemoteServer::make(macID, macName, {mainQueue, factory, advertiser, defaults}, options);
    made->setDelegate(delegate);
    made->setSecretForDevice([this](const std::string& deviceID) -> std::optional<Key256> {
      auto found = secrets.find(deviceID);
      if (found == secrets.end()) return std::nullopt;
      return found->second;
    });
    made->setAllowsPairing([this] {
      ++pairingQuestions;
      return pairingAllowed;
    });
    return made;
  }

  // Starts the server and lets the listener become ready.
  void startServer() {
    server->start();
    clock.runUntilIdle();
  }

  // A phone on a new connection to the latest listener. It starts at once: the test drives
  // the clock.
  std::shared_ptr<TestPhone> connectPhone(
      ClientConnection::Options options,
      std::string remoteAddress = MemoryListener::defaultRemoteAddress) {
    auto transport = factory->latest()->connect(phoneQueue, std::move(remoteAddress));
    EXPECT_NE(transport, nullptr) << "the listener refused the connection";
    return TestPhone::connect(transport, std::move(options));
  }

  // A phone known to the host that has resumed and holds an open channel.
  std::shared_ptr<TestPhone> resumedPhone(const std::string& deviceID) {
    if (!secrets.count(deviceID)) secrets[deviceID] = randomKey();
    auto phone =
        connectPhone({deviceID, "Test Phone", ClientHandshake::Resume{macID, secrets[deviceID]}});
    clock.runUntilIdle();
    EXPECT_TRUE(phone->record().established);
    return phone;
  }

  // Runs the server's and the phone's queues but never the main queue.
  void runWithoutMain() {
    while (serverQueue.runUntilIdle() + phoneQueue.runUntilIdle() > 0) {
    }
  }

  VirtualClock clock;
  ManualQueue mainQueue{clock, "main"};
  ManualQueue serverQueue{clock, "server"};
  ManualQueue phoneQueue{clock, "phone"};
  std::shared_ptr<MemoryListenerFactory> factory =
      std::make_shared<MemoryListenerFactory>(serverQueue);
  FakeServiceAdvertiser advertiser;
  FakeUserDefaults defaults;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::map<std::string, Key256> secrets;  // what the host's pairing store would answer
  bool pairingAllowed = true;
  int pairingQuestions = 0;
  std::shared_ptr<RemoteServer> server;
};

}  // namespace tapdeck::testing
