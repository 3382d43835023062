// An address whose last pairing question the user refused, or left unanswered until the
// handshake time ran out, is denied new pairing requests for a while; how else a question
// ended holds nothing back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/server_fixture.hpp"
#include "server/server_session.hpp"

namespace tapdeck::testing {
namespace {

using namespace std::chrono_literals;

class PairingCooldownTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    startServer();
    delegate->clear();
  }

  // A new phone asks to pair from address; the question it raised, or null when it was
  // denied without one (then it must have been told `denied`).
  PairingRequestPtr askFrom(const std::string& address) {
    const auto before = delegate->ofKind(Report::Kind::requestPairing).size();
    auto phone = connectPhone(
        {"phone-" + std::to_string(phones_.size()), "Test Phone", ClientHandshake::Pair{}},
        address);
    phones_.push_back(phone);
    clock.runUntilIdle();
    const auto requests = delegate->ofKind(Report::Kind::requestPairing);
    if (requests.size() > before) return requests.back().request;
    EXPECT_EQ(phone->record().rejected, RejectReason::denied);
    return nullptr;
  }

  std::vector<std::shared_ptr<TestPhone>> phones_;
};

TEST_F(PairingCooldownTest, ARefusedOrTimedOutQuestionHoldsItsAddressBackForThirtySeconds) {
  struct Case {
    const char* name;
    std::function<void(PairingRequest&)> end;
    bool holdsBack;
  };
  const Case cases[] = {
      {"refused by the user", [](PairingRequest& r) { r.respond(false); }, true},
      {"unanswered until the handshake time ran out",
       [this](PairingRequest&) { clock.advance(ServerSession::handshakeTimeout); }, true},
      {"refused unasked, another question being open", [](PairingRequest& r) { r.refuseUnasked(); },
       false},
      {"allowed", [](PairingRequest& r) { r.respond(true); }, false},
      {"the phone left", [this](PairingRequest&) { phones_.back()->close(); }, false},
  };
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An address of its own for each case.
    const std::string address = "198.51.100." + std::to_string(++caseNumber);
    auto request = askFrom(address);
    ASSERT_TRUE(request);
    c.end(*request);
    clock.runUntilIdle();
    const TimePoint ended = clock.now();

    if (!c.holdsBack) {
      EXPECT_TRUE(askFrom(address));
      continue;
    }
    EXPECT_FALSE(askFrom(address)) << "asked again at once";
    clock.advanceTo(ended + RemoteServer::pairingCooldown - 1ms);
    EXPECT_FALSE(askFrom(address)) << "asked again within the cooldown";
    // Others are asked meanwhile, and a paired phone at that address resumes.
    EXPECT_TRUE(askFrom("198.51.100." + std::to_string(100 + caseNumber)));
    secrets["paired"] = randomKey();
    auto resumed = connectPhone(
        {"paired", "Paired Phone", ClientHandshake::Resume{macID, secrets["paired"]}}, address);
    clock.runUntilIdle();
    EXPECT_TRUE(resumed->record().established);
    EXPECT_FALSE(resumed->record().rejected);

    // The denials during the cooldown did not extend it.
    clock.advanceTo(ended + RemoteServer::pairingCooldown);
    EXPECT_TRUE(askFrom(address));
  }
}

}  // namespace
}  // namespace tapdeck::testing
