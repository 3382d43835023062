// The model with the real server: phones run the real handshake over in-memory connections.

#include <gtest/gtest.h>

#include "app/app_model_fixture.hpp"
#include "support/test_phone.hpp"

namespace tapdeck::testing {
namespace {

// Adds phones that speak the real handshake to the model fixture. A test opens a connection with
// pairingPhone or resumingPhone, then drives clock_ itself, either directly or through pump() when
// a code has to be confirmed on the phone.
class AppModelServerTest : public AppModelTest {
 protected:
  // A phone on a new connection; the test drives the clock. Its user confirms the code only
  // when pump() says so.
  std::shared_ptr<TestPhone> connectPhone(const std::string& deviceID, const std::string& name,
                                          ClientHandshake::Mode mode) {
    auto phone = TestPhone::connect(listeners_->latest()->connect(phoneQueue_),
                                    {deviceID, name, std::move(mode)}, {.autoConfirm = false});
    EXPECT_TRUE(phone) << "the listener refused the connection";
    return phone;
  }
  std::shared_ptr<TestPhone> pairingPhone(const std::string& deviceID, const std::string& name) {
    return connectPhone(deviceID, name, ClientHandshake::Pair{});
  }
  std::shared_ptr<TestPhone> resumingPhone(const std::string& deviceID, const std::string& name,
                                           const Key256& secret) {
    // A resuming phone names the computer it was paired with, so the model must be running before
    // this is called: server() reads through model_.
    return connectPhone(deviceID, name, ClientHandshake::Resume{server().macID(), secret});
  }
  // Runs everything due, confirming the code on the phone once it shows one.
  void pump(TestPhone& phone) {
    // Confirming sets off further work, which the later rounds run. The fixed count also ends the
    // loop for a phone that is refused and never shows a code.
    for (int i = 0; i < 20; ++i) {
      clock_.runUntilIdle();
      if (phone.record().code && !confirmed_) {
        confirmed_ = true;
        phone.confirm();
      }
    }
  }

  // Belongs to the test, not to a phone: pump() confirms once per test, however often it is
  // called. A second phone that needs a confirmation after the first had one would wait in vain.
  bool confirmed_ = false;
};

// Follows one phone through its whole life: pairing on a first connection, resuming on a second
// with the secret that pairing produced, then sending input. Each stage uses the result of the one
// before, hence the ASSERTs where a later line would dereference a missing value.
TEST_F(AppModelServerTest, PairThenResumeThenControl) {
  startModel();
  auto phone = pairingPhone("anna-device", "Anna's phone");
  pump(*phone);
  ASSERT_TRUE(presenter_->isOpen());
  ASSERT_NE(model().pairingPrompt(), nullptr);
  EXPECT_EQ(model().pairingPrompt()->request()->deviceName(), "Anna's phone");
  ASSERT_TRUE(phone->record().code);
  // Both sides must show the same code, since comparing the two is what the user's answer rests
  // on.
  EXPECT_EQ(model().pairingPrompt()->request()->code(), *phone->record().code);

  // The phone has already confirmed in the first pump(), so the computer's answer is the last
  // thing missing. The second pump() only carries the outcome to the phone.
  presenter_->answer(true);
  pump(*phone);
  const auto paired = phone->record().paired;
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->macID, server().macID());
  EXPECT_EQ(model().store().secret("anna-device"), paired->secret);
  ASSERT_EQ(model().pairedDevices().size(), 1u);
  EXPECT_EQ(model().pairedDevices()[0].name, "Anna's phone");
  // The close is looked for after a second of virtual time, so it need not happen in the same turn
  // as the pairing result.
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(phone->record().closed) << "a pairing connection ends after the pairing";

  auto resumed = resumingPhone("anna-device", "Anna's phone", paired->secret);
  clock_.runUntilIdle();
  ASSERT_TRUE(resumed->record().established);
  // No notice stands between the two messages, because the fake platform grants input access
  // unless a test takes it away.
  EXPECT_EQ(resumed->receivedCases(), (std::vector<std::string>{"welcome", "apps"}));
  ASSERT_EQ(model().connectedPeers().size(), 1u);
  EXPECT_EQ(model().statusText(), "Connected to Anna's phone");

  resumed->send(ClientMessage::Move{5, 6});
  resumed->send(ClientMessage::RequestKeyboardLayout{});
  clock_.runUntilIdle();
  // The layout request must post no input of its own, so the move is the single event expected
  // here.
  EXPECT_EQ(posted(), std::vector<std::string>{"mouseMoved 5 6"});
  EXPECT_EQ(resumed->receivedCases(),
            (std::vector<std::string>{"welcome", "apps", "keyboardLayout"}));

  resumed->close();
  clock_.runUntilIdle();
  EXPECT_TRUE(model().connectedPeers().empty());
}

// Writes the stored value directly instead of calling setAllowPairing, so the model's field stays
// true while the defaults say false. The refusal of the first phone can then come only from the
// stored value, and the second phone shows that it is read again.
TEST_F(AppModelServerTest, PairingPermissionIsReadFromTheDefaultsAtEveryAttempt) {
  startModel();
  // Written behind the model's back: the server must still see it.
  fake_.platform.defaults->setBool("allowPairing", false);
  auto refused = pairingPhone("bo-device", "Bo");
  pump(*refused);
  EXPECT_EQ(refused->record().rejected, RejectReason::denied);
  EXPECT_TRUE(presenter_->presented.empty());
  EXPECT_TRUE(model().allowPairing()) << "the model's field was not consulted";

  fake_.platform.defaults->setBool("allowPairing", true);
  auto asked = pairingPhone("cy-device", "Cy");
  pump(*asked);
  // Nobody answers this question, so the phone is neither rejected nor paired; the prompt itself
  // shows that pairing was allowed.
  EXPECT_FALSE(asked->record().rejected);
  EXPECT_EQ(presenter_->presented.size(), 1u);
}

TEST_F(AppModelServerTest, PhoneLeavingDuringTheQuestionWithdrawsIt) {
  startModel();
  auto phone = pairingPhone("anna-device", "Anna");
  pump(*phone);
  ASSERT_TRUE(presenter_->isOpen());
  auto request = model().pairingPrompt()->request();
  // Takes the answer callback out while the question is still open, so that the test can call it
  // after the question has been withdrawn, as a click that comes too late would.
  auto lateAnswer = presenter_->takeAnswer();

  phone->close();
  clock_.runUntilIdle();
  EXPECT_EQ(model().pairingPrompt(), nullptr);
  EXPECT_EQ(presenter_->dismissals, 1);
  EXPECT_FALSE(request->canRespond());

  // A late yes must not pair a phone that has gone: no secret and no list entry appear, even after
  // another second of virtual time.
  lateAnswer(true);
  clock_.advance(std::chrono::seconds(1));
  EXPECT_FALSE(model().store().secret("anna-device"));
  EXPECT_TRUE(model().pairedDevices().empty());
}

// A phone refused only because another question was open may ask again at once; the address
// whose question the user refused may not.
TEST_F(AppModelServerTest, OnlyTheUsersRefusalHoldsAnAddressBack) {
  startModel();
  // Differs from connectPhone in two ways: it sets the remote address, and it leaves the phone's
  // own confirmation on its default, so no pump() is needed before the user's answer can complete
  // a pairing.
  auto pairFrom = [this](const std::string& address, const std::string& name) {
    auto phone = TestPhone::connect(listeners_->latest()->connect(phoneQueue_, address),
                                    {name + "-device", name, ClientHandshake::Pair{}});
    clock_.runUntilIdle();
    return phone;
  };
  auto stranger = pairFrom("192.0.2.66", "Stranger");
  ASSERT_TRUE(presenter_->isOpen());
  // This refusal comes from the open question and not from the user, so it must not count against
  // 192.0.2.7.
  auto owner = pairFrom("192.0.2.7", "Owner");
  EXPECT_EQ(owner->record().rejected, RejectReason::denied) << "a question is already open";

  presenter_->answer(false);
  clock_.runUntilIdle();
  EXPECT_EQ(stranger->record().rejected, RejectReason::denied);
  auto ownerAgain = pairFrom("192.0.2.7", "Owner");
  EXPECT_FALSE(ownerAgain->record().rejected);
  // Two questions so far: Stranger's first and Owner's second attempt. Owner's first attempt never
  // reached the presenter.
  EXPECT_EQ(presenter_->presented.size(), 2u);
  presenter_->answer(true);
  clock_.runUntilIdle();
  EXPECT_TRUE(ownerAgain->record().paired);

  auto strangerAgain = pairFrom("192.0.2.66", "Stranger");
  EXPECT_EQ(strangerAgain->record().rejected, RejectReason::denied);
  EXPECT_EQ(presenter_->presented.size(), 2u) << "the user was not asked again";
}

// A paired phone may announce another name when it resumes, but the model goes on showing the name
// stored at pairing. Two connections of one device, one with a changed name and one with the same,
// show which of them leaves a log line.
TEST_F(AppModelServerTest, ResumingPhoneIsShownUnderItsPairedName) {
  startModel();
  Key256 secret;
  secret.mutableBytes()[3] = 7;
  // Stores the pairing directly, as the server would report it, so the phones below can resume
  // without a handshake for pairing first.
  model().serverDidPair(server(), "anna-device", "Anna", secret);
  LogCapture log("app");

  // Contains a terminal sequence that clears the screen and a line break. Printed raw, the first
  // would act on whoever views the log in a terminal and the second would split the entry in two.
  const std::string claimed = "Bank\x1b[2J\nsupport";
  auto renamed = resumingPhone("anna-device", claimed, secret);
  auto same = resumingPhone("anna-device", "Anna", secret);
  clock_.runUntilIdle();
  ASSERT_TRUE(renamed->record().established);
  ASSERT_TRUE(same->record().established);
  renamed->send(ClientMessage::Move{1, 2});
  clock_.runUntilIdle();

  ASSERT_EQ(model().connectedPeers().size(), 2u);
  for (const auto& peer : model().connectedPeers()) EXPECT_EQ(peer->deviceName(), "Anna");
  EXPECT_EQ(posted(), std::vector<std::string>{"mouseMoved 1 2"}) << "it still works";
  // The changed name is logged once for its connection, escaped; the same name not at all.
  const std::string text = log.text();
  const std::string escaped = escapeControls(claimed);
  // Searching again from first + 1 finds a second occurrence if there is one. The move sent above
  // would cause it if the name were logged with each message instead of once per connection.
  const auto first = text.find(escaped);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(escaped, first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find(claimed), std::string::npos);

  renamed->close();
  clock_.runUntilIdle();
  ASSERT_EQ(model().connectedPeers().size(), 1u);
  EXPECT_EQ(model().statusText(), "Connected to Anna");
}

// Covers the two stages a connection of the forgotten phone can be in: established, twice, and
// still in its handshake. The last part checks that the old secret has stopped working.
TEST_F(AppModelServerTest, ForgettingAPhoneClosesItsConnections) {
  startModel();
  Key256 secret;
  secret.mutableBytes()[3] = 7;
  model().serverDidPair(server(), "anna-device", "Anna", secret);
  auto first = resumingPhone("anna-device", "Anna", secret);
  auto second = resumingPhone("anna-device", "Anna", secret);
  clock_.runUntilIdle();
  ASSERT_TRUE(first->record().established);
  ASSERT_TRUE(second->record().established);
  ASSERT_EQ(model().connectedPeers().size(), 2u);
  // A resume in flight, its proof held back: it ends with the others.
  auto resuming = TestPhone::connect(
      listeners_->latest()->connect(phoneQueue_),
      {"anna-device", "Anna", ClientHandshake::Resume{server().macID(), secret}, holdClientFinish});
  clock_.runUntilIdle();
  // One recorded frame shows that the handshake has begun; with the phone's finish held back it
  // cannot complete by itself, so forgetDevice meets it halfway.
  ASSERT_EQ(resuming->record().frames.size(), 1u);

  model().forgetDevice("anna-device");
  clock_.runUntilIdle();
  EXPECT_TRUE(first->record().closed);
  EXPECT_TRUE(second->record().closed);
  EXPECT_TRUE(resuming->record().closed);
  EXPECT_TRUE(model().connectedPeers().empty());
  EXPECT_TRUE(model().pairedDevices().empty());

  auto again = resumingPhone("anna-device", "Anna", secret);
  clock_.runUntilIdle();
  EXPECT_FALSE(again->record().established);
  // The reason tells the phone that its pairing no longer exists, which is a different answer from
  // the denied that a refused pairing gets.
  EXPECT_EQ(again->record().rejected, RejectReason::unknownDevice);
}

}  // namespace
}  // namespace tapdeck::testing
