/*
 * Exercises the application model by calling its server callbacks and setters directly, with a
 * fake platform below it and recorded peers, streamers and prompts around it. A test arranges the
 * platform, calls startModel(), feeds in events and compares what was sent, posted or stored.
 * Since the fake platform outlives the model, stopModel() followed by startModel() acts as a
 * restart of the program. Time moves only when a test advances the clock or runs a queue, so exact
 * moments and orders can be checked.
 */
#include <gtest/gtest.h>

#include "app/app_model_fixture.hpp"
#include "app/host_texts.hpp"

namespace tapdeck::testing {
namespace {

using Kind = RemoteServerState::Kind;

using std::chrono::milliseconds;

// ---- start-up and settings

TEST_F(AppModelTest, FirstLaunchTurnsOnTheLoginItemAndStartsTheServer) {
  // The fake defaults start without a launchedBefore value, which is what makes this a first
  // launch. Tests that want a later start store true there before calling startModel().
  startModel();
  UserDefaults& defaults = *fake_.platform.defaults;

  EXPECT_TRUE(defaults.boolForKey("launchedBefore"));
  EXPECT_TRUE(model().launchAtLogin());
  EXPECT_EQ(fake_.loginItem->registerCalls(), 1);
  EXPECT_EQ(fake_.loginItem->status(), LoginItemStatus::enabled);
  EXPECT_EQ(welcomeShown_, 1) << "the welcome window opens on the first launch";

  // Registered defaults answer, but nothing is stored for them.
  EXPECT_TRUE(model().allowPairing());
  EXPECT_TRUE(model().allowPowerActions());
  // Looks at the stored values alone, beneath the registered defaults. A count of 0 shows that the
  // true read above came from registration, so a choice the user has made can still be told from
  // one never made.
  const auto stored = fake_.defaults->storedValues();
  EXPECT_EQ(stored.count("allowPairing"), 0u);
  EXPECT_EQ(stored.count("allowPowerActions"), 0u);

  // The identifier is created once and given to the server with the computer's name.
  const auto macID = defaults.stringForKey("vorel.macID");
  ASSERT_TRUE(macID);
  EXPECT_EQ(server().macID(), *macID);
  EXPECT_EQ(server().macName(), "Fake Host");
  EXPECT_EQ(listeners_->creationCount(), 1u);
  EXPECT_EQ(model().serverState(), RemoteServerState::advertising(50'000));
  EXPECT_EQ(model().statusText(), "Waiting for your iPhone\u2026");
}

// Both switches are on after a first launch, so turning them off gives values that differ from
// what a fresh start would produce. The second startModel() must find them off and keep the same
// identifier.
TEST_F(AppModelTest, SecondStartKeepsTheUsersChoices) {
  startModel();
  const auto macID = server().macID();
  model().setLaunchAtLogin(false);
  model().setAllowPairing(false);
  EXPECT_EQ(fake_.loginItem->unregisterCalls(), 1);
  stopModel();

  startModel();
  EXPECT_FALSE(model().launchAtLogin());
  EXPECT_EQ(fake_.loginItem->registerCalls(), 1) << "no new registration after the first launch";
  EXPECT_EQ(welcomeShown_, 1) << "nor a welcome window";
  EXPECT_FALSE(model().allowPairing()) << "an explicit false wins over the registered default";
  EXPECT_TRUE(model().allowPowerActions());
  EXPECT_EQ(server().macID(), macID);
}

// The login item starts the windowed program: a headless start neither registers it nor
// counts as the first launch, which the first start with windows still is.
TEST_F(AppModelTest, AHeadlessStartLeavesTheLoginItemToTheFirstWindowedOne) {
  // Makes startModel() pass an empty showWelcome function. Nothing else differs from a windowed
  // start, so that is how the model can tell the two apart.
  withWindows_ = false;
  startModel();
  EXPECT_FALSE(model().launchAtLogin());
  EXPECT_EQ(fake_.loginItem->registerCalls(), 0);
  EXPECT_EQ(fake_.loginItem->status(), LoginItemStatus::notRegistered);
  EXPECT_FALSE(fake_.platform.defaults->boolForKey("launchedBefore"));
  stopModel();

  // The headless run left launchedBefore unset, so the same platform now goes through the complete
  // first launch: one registration and one welcome window.
  withWindows_ = true;
  startModel();
  EXPECT_TRUE(model().launchAtLogin());
  EXPECT_EQ(fake_.loginItem->registerCalls(), 1);
  EXPECT_EQ(welcomeShown_, 1);
  EXPECT_TRUE(fake_.platform.defaults->boolForKey("launchedBefore"));
}

TEST_F(AppModelTest, LaterStartReadsTheLoginItemFromTheSystem) {
  // Marks this as a later start, which must read the login item's status instead of registering
  // it.
  fake_.defaults->setBool("launchedBefore", true);
  fake_.loginItem->setStatus(LoginItemStatus::requiresApproval);  // counts as off
  startModel();
  EXPECT_FALSE(model().launchAtLogin());
  EXPECT_EQ(fake_.loginItem->registerCalls(), 0);
}

TEST_F(AppModelTest, LoginItemFailureIsLoggedAndTheChoiceKept) {
  // Without this the start itself would register the login item. The failure is also set only
  // after startModel(), so the attempt that fails is the one made by setLaunchAtLogin.
  fake_.defaults->setBool("launchedBefore", true);
  startModel();
  LogCapture log("app");
  fake_.loginItem->setFailure(std::make_error_code(std::errc::permission_denied));
  model().setLaunchAtLogin(true);
  // The user's choice stands although the system refused it; the failure shows in the log, not in
  // the setting.
  EXPECT_TRUE(model().launchAtLogin());
  EXPECT_NE(log.text().find("Tapdeck: login item: " +
                            std::make_error_code(std::errc::permission_denied).message()),
            std::string::npos)
      << log.text();
}

TEST_F(AppModelTest, MacNameFallsBackToAGenericName) {
  // A host may give no name at all or an empty one, and both must lead to the same fallback. Each
  // round stops the model, since the next name has to be read by a new start.
  const std::optional<std::string> names[] = {std::nullopt, std::string()};
  for (const auto& name : names) {
    fake_.host->setComputerName(name);
    startModel();
    EXPECT_EQ(model().macName(), "Computer");
    EXPECT_EQ(server().macName(), "Computer");
    stopModel();
  }
}

TEST_F(AppModelTest, MacInfoDescribesThisComputer) {
  // The origin is deliberately not 0, 0. Width and height must be the size of the display: taking
  // the right and bottom edges instead would give 2460 and 1490.
  fake_.display->setBounds({-100, 50, 2560, 1440});
  fake_.host->setAppVersion("9.8.7");
  startModel();
  model().setAllowPowerActions(false);
  const MacInfo info = model().macInfo();
  EXPECT_EQ(info.name, "Fake Host");
  EXPECT_EQ(info.screenWidth, 2560);
  EXPECT_EQ(info.screenHeight, 1440);
  EXPECT_FALSE(info.allowsPowerActions);
  EXPECT_EQ(info.appVersion, "9.8.7");
  EXPECT_EQ(info.supportsScreen, true);
  EXPECT_EQ(info.supportsKeyboard, true);
  EXPECT_FALSE(info.platform.has_value());
}

TEST_F(AppModelTest, ObserversHearEveryAssignmentUntilTheyLetGo) {
  startModel();
  std::vector<AppModel::Field> heard;
  auto subscription = model().observe([&](AppModel::Field field) { heard.push_back(field); });
  // Pairing is already allowed at this point, so this assigns the value the field has. It is heard
  // all the same: observers are told of assignments, not only of differences.
  model().setAllowPairing(true);
  TestPeer phone("Anna");
  connect(phone);
  model().setAllowPowerActions(false);
  EXPECT_EQ(heard, (std::vector<AppModel::Field>{AppModel::Field::allowPairing,
                                                 AppModel::Field::connectedPeers,
                                                 AppModel::Field::allowPowerActions}));
  // After the cancel another setter runs, and the list stays at the three fields heard before it.
  subscription.cancel();
  model().setLaunchAtLogin(false);
  EXPECT_EQ(heard.size(), 3u);
}

TEST_F(AppModelTest, StatusTextFollowsPeersThenServerState) {
  startModel();
  struct Case {
    RemoteServerState state;
    int peers;
    std::string text;
  };
  // Connected phones take precedence over the server's state: a failed server with one phone still
  // reads as connected. One phone is named, several are counted, and the state decides the text
  // only when there are none.
  const Case cases[] = {
      {RemoteServerState::stopped(), 0, "Starting\u2026"},
      {RemoteServerState::starting(), 0, "Starting\u2026"},
      {RemoteServerState::advertising(5), 0, "Waiting for your iPhone\u2026"},
      {RemoteServerState::failed("no network"), 0, "Not visible on the network"},
      {RemoteServerState::failed("no network"), 1, "Connected to Phone 1"},
      {RemoteServerState::advertising(5), 3, "Connected to 3 devices"},
  };
  for (const auto& c : cases) {
    model().serverDidChangeState(server(), c.state);
    std::vector<TestPeer> phones;
    for (int i = 1; i <= c.peers; ++i) phones.emplace_back("Phone " + std::to_string(i));
    for (const auto& phone : phones) connect(phone);
    EXPECT_EQ(model().serverState(), c.state);
    EXPECT_EQ(model().statusText(), c.text) << c.state.description() << " " << c.peers;
    // The same model serves every row, so the phones must leave again; otherwise they would be
    // counted in the next row's text.
    for (const auto& phone : phones) disconnect(phone);
  }
}

// ---- accessibility

TEST_F(AppModelTest, TrustIsPolledEvery1500msUntilGranted) {
  // Trust has to be taken away before the start, because the model decides there whether to begin
  // polling.
  fake_.accessibility->setTrusted(false);
  startModel();
  EXPECT_FALSE(model().isTrusted());
  EXPECT_TRUE(model().isPollingTrust());

  clock_.advance(milliseconds(3000));  // two ticks, still untrusted
  EXPECT_FALSE(model().isTrusted());
  EXPECT_TRUE(model().isPollingTrust());

  clock_.advance(milliseconds(200));
  fake_.accessibility->setTrusted(true);  // granted 0.2 s after a tick
  // Adds up to 1490 ms since the last tick at 3.0 s, 10 ms short of the next one. Trust has been
  // granted for most of that time, yet the model must not know it before it polls again.
  clock_.advance(milliseconds(1290));
  EXPECT_FALSE(model().isTrusted());
  clock_.advance(milliseconds(10));  // the next tick, 1.5 s after the previous one
  EXPECT_TRUE(model().isTrusted());
  EXPECT_FALSE(model().isPollingTrust());

  // Polling has stopped: revoking is not noticed.
  fake_.accessibility->setTrusted(false);
  clock_.advance(milliseconds(10000));
  EXPECT_TRUE(model().isTrusted());
}

// The counterpart of the test above: with trust present at the start there is nothing to wait for,
// and no polling begins.
TEST_F(AppModelTest, TrustedAtStartNeverPolls) {
  startModel();
  EXPECT_TRUE(model().isTrusted());
  EXPECT_FALSE(model().isPollingTrust());
}

// The first request is not granted, so the settings are opened as the next step and polling goes
// on. The second is granted by the request itself, so the count of opened settings stays at 1.
TEST_F(AppModelTest, RequestAccessibilityOpensSettingsOnlyWhileUntrusted) {
  fake_.accessibility->setTrusted(false);
  startModel();
  model().requestAccessibility();
  EXPECT_EQ(fake_.accessibility->requestCalls(), 1);
  EXPECT_EQ(fake_.accessibility->openSettingsCalls(), 1);
  EXPECT_TRUE(model().isPollingTrust());

  fake_.accessibility->setGrantOnRequest(true);
  model().requestAccessibility();
  EXPECT_TRUE(model().isTrusted());
  EXPECT_EQ(fake_.accessibility->openSettingsCalls(), 1);
  // Polling ends within the request; the clock has not moved, so no tick can have noticed the
  // grant.
  EXPECT_FALSE(model().isPollingTrust());
}

// ---- peers

TEST_F(AppModelTest, ArrivingPhoneGetsWelcomeThenNoticeOnlyWhenUntrustedThenApps) {
  // Both rounds set the same access problem, but only the untrusted one may lead to a notice. That
  // shows the notice depends on trust, while the problem merely selects its text.
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    fake_.accessibility->setTrusted(trusted);
    fake_.accessibility->setProblem(InputAccessProblem::waylandSession);
    startModel();
    TestPeer phone("Anna");
    connect(phone);
    std::vector<ServerMessage> expected = {ServerMessage::Welcome{model().macInfo()}};
    if (!trusted)
      expected.push_back(ServerMessage::Notice{
          std::string(texts::accessibilityNotice(InputAccessProblem::waylandSession))});
    // A separate catalogue over the same workspace supplies the expected list, so the test fixes
    // the order of the messages without spelling out the applications.
    expected.push_back(ServerMessage::Apps{AppCatalogue(*fake_.workspace).appCatalogue()});
    EXPECT_EQ(phone.sent(), expected);
    EXPECT_EQ(model().connectedPeers(), std::vector<RemotePeerPtr>{phone.peer});
    stopModel();
  }
}

TEST_F(AppModelTest, AppsWaitForIconsRenderedElsewhereWhileTheMainQueueRuns) {
  // A desktop that renders icons on a queue of its own, which the test runs by hand.
  ManualQueue iconQueue(clock_, "icons");
  // The list of applications carries icons, so it cannot be sent until they are rendered. With
  // rendering moved to a queue that stands still, the test can look at the time in between:
  // earlier messages go out, the lists wait, and the main queue keeps working.
  FakeWorkspace& workspace = *fake_.workspace;
  workspace.setIconQueue(&iconQueue);
  workspace.installApplication("com.apple.Safari", "/Applications/Safari.app");
  const Bytes png{0x89, 'P', 'N', 'G', 1};
  workspace.setIcon("/Applications/Safari.app", png);
  fake_.accessibility->setTrusted(false);
  startModel();

  TestPeer phone("Anna");
  connect(phone);
  receive(phone, ClientMessage::RequestApps{});  // asked again before the icons are in
  bool otherWorkRan = false;
  // A probe: if the model blocked the main queue while waiting for icons, this work would not run.
  mainQueue_.post([&] { otherWorkRan = true; });
  // Runs the main queue alone. Advancing everything would also render the icons and hide the gap
  // this test is about.
  mainQueue_.runUntilIdle();
  EXPECT_TRUE(otherWorkRan);
  const std::vector<ServerMessage> firstTwo = {
      ServerMessage::Welcome{model().macInfo()},
      ServerMessage::Notice{
          std::string(texts::accessibilityNotice(fake_.accessibility->problem()))}};
  EXPECT_EQ(phone.sent(), firstTwo);

  // The order matters: the icon queue renders first, and the main queue then delivers the result
  // to the model. Two lists follow, one owed to the connection and one to the extra request.
  iconQueue.runUntilIdle();
  mainQueue_.runUntilIdle();
  ASSERT_EQ(phone.sent().size(), 4u);
  EXPECT_EQ(std::vector<ServerMessage>(phone.sent().begin(), phone.sent().begin() + 2), firstTwo);
  // Indexes 2 and 3 are the two lists after the welcome and the notice. Each must carry the icon;
  // neither may go out early without it.
  for (std::size_t at : {2u, 3u}) {
    const auto* apps = std::get_if<ServerMessage::Apps>(&phone.sent()[at].value);
    ASSERT_NE(apps, nullptr);
    ASSERT_EQ(apps->apps.size(), 1u);
    EXPECT_EQ(apps->apps[0].iconPNG, png);
  }
  // Rendered once for both lists; later lists come from the cache at once.
  EXPECT_EQ(workspace.iconRequests().size(), 1u);
  // No queue is run after this request, so a fifth message on the next line can come only from
  // icons already held.
  receive(phone, ClientMessage::RequestApps{});
  EXPECT_EQ(phone.sent().size(), 5u);
  // The queue is a local of this test and is destroyed before the fixture's workspace, so the
  // workspace must give up its pointer here.
  workspace.setIconQueue(nullptr);
}

// Gives Anna one of each thing the model keeps for a connection: a count of applied moves, a
// layout subscription and a streamer. Bo stays connected, so the cleanup is seen to touch only the
// phone that left.
TEST_F(AppModelTest, DepartureRemovesEverythingOfThatConnection) {
  startModel();
  TestPeer anna("Anna"), bo("Bo");
  connect(anna);
  connect(bo);
  receive(anna, ClientMessage::Move{1, 1});
  receive(anna, ClientMessage::Move{1, 1});
  receive(anna, ClientMessage::RequestKeyboardLayout{});
  receive(anna, ClientMessage::StartScreen{800, 600});
  // Two moves were received, so the count is 2. The check after the departure would mean nothing
  // if the count had been 0 all along.
  ASSERT_EQ(pointer().applied(anna.peer->id()), 2);

  disconnect(anna);
  EXPECT_EQ(model().connectedPeers(), std::vector<RemotePeerPtr>{bo.peer});
  EXPECT_FALSE(model().hasStreamer(anna.peer->id()));
  EXPECT_EQ(streamers_->journal->back(), "stop 1");
  EXPECT_EQ(pointer().applied(anna.peer->id()), 0);

  // No more layout pushes to the departed connection.
  const auto sentBefore = anna.sent().size();
  fake_.keys->setKind(KeyboardKind::iso);
  fake_.keys->change();
  EXPECT_EQ(anna.sent().size(), sentBefore);
}

// Both connections carry the same device identifier but different peer ids. The streamer and the
// layout subscription hang on the connection, so the second one inherits neither and gets just the
// two messages of an arrival.
TEST_F(AppModelTest, ReconnectingPhoneStartsAfresh) {
  startModel();
  TestPeer first("Anna", "anna-device");
  connect(first);
  receive(first, ClientMessage::RequestKeyboardLayout{});
  receive(first, ClientMessage::StartScreen{800, 600});
  disconnect(first);

  TestPeer again("Anna", "anna-device");  // a new connection has a new peer id
  connect(again);
  EXPECT_FALSE(model().hasStreamer(again.peer->id()));
  fake_.keys->setKind(KeyboardKind::jis);
  fake_.keys->change();
  EXPECT_EQ(again.connection->caseNames(), (std::vector<std::string>{"welcome", "apps"}));
}

// ---- dispatch

TEST_F(AppModelTest, InputMessagesGoToTheInjector) {
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  struct Case {
    ClientMessage message;
    std::vector<std::string> events;
  };
  // Each row pairs a message with the events it must post. Modifiers enclose their key: shift with
  // delete gives down 56, down 51, up 51, up 56. A whole text goes out as a single key pair, and
  // key code 200 posts nothing at all. The scroll values appear in the reverse of the order in
  // which the message holds them.
  const Case cases[] = {
      {ClientMessage::Move{3, -4.5}, {"mouseMoved 3 -5"}},
      {ClientMessage::MoveAbsolute{0.25, 0.75}, {"mouseMoved 477 809"}},
      {ClientMessage::Click{MouseButton::left, 2}, {"leftMouseDown 2", "leftMouseUp 2"}},
      {ClientMessage::Button{MouseButton::right, true}, {"rightMouseDown 1"}},
      {ClientMessage::Scroll{0, -12, ScrollPhase::momentum}, {"scrollWheel -12 0"}},
      {ClientMessage::Text{"héllo"}, {"keyDown 0", "keyUp 0"}},
      {ClientMessage::Key{SpecialKey::deleteKey, KeyModifiers::shift},
       {"keyDown 56", "keyDown 51", "keyUp 51", "keyUp 56"}},
      {ClientMessage::Shortcut{"c", KeyModifiers::command},
       {"keyDown 55", "keyDown 8", "keyUp 8", "keyUp 55"}},
      {ClientMessage::KeyPress{200, KeyModifiers::control}, {}},
      {ClientMessage::Media{MediaKey::mute}, {"systemDefined 0x70a00", "systemDefined 0x70b00"}},
      {ClientMessage::Gesture{SystemGesture::showDesktop}, {"keyDown 103", "keyUp 103"}},
  };
  for (const auto& c : cases) {
    // Clears the previous row's events, so each comparison sees its own message alone.
    fake_.input->clear();
    receive(phone, c.message);
    EXPECT_EQ(posted(), c.events) << c.message.caseName();
  }
  // Of all the rows only Move and MoveAbsolute count as applied pointer positions, hence 2.
  EXPECT_EQ(pointer().applied(phone.peer->id()), 2);
  // The two messages are the welcome and the list of applications from connecting.
  EXPECT_EQ(phone.sent().size(), 2u) << "input is never answered";
}

TEST_F(AppModelTest, LaunchAndRequestAppsUseTheCatalogue) {
  fake_.workspace->installApplication("org.example.editor", "/Applications/Editor.app");
  fake_.workspace->setRunningApplications(
      {{ActivationPolicy::regular, "org.example.editor", "/Applications/Editor.app", "Editor"}});
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  phone.sent().clear();

  receive(phone, ClientMessage::Launch{"org.example.editor"});
  // An identifier the catalogue does not know opens nothing, so the single entry expected below
  // belongs to the editor.
  receive(phone, ClientMessage::Launch{"org.example.unknown"});
  EXPECT_EQ(fake_.workspace->openedApplications(),
            (std::vector<FakeWorkspace::OpenedApplication>{{"/Applications/Editor.app", true}}));

  receive(phone, ClientMessage::RequestApps{});
  EXPECT_EQ(phone.sent(), std::vector<ServerMessage>{
                              ServerMessage::Apps{AppCatalogue(*fake_.workspace).appCatalogue()}});
}

TEST_F(AppModelTest, SessionEndingPowerActionsObeyTheSetting) {
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  struct Case {
    PowerAction action;
    DesktopPowerAction desktop;
    bool needsSetting;
  };
  // The last column marks the actions that end the session. With the setting off those three are
  // answered with a notice, while the other three still run.
  const Case cases[] = {
      {PowerAction::lock, DesktopPowerAction::lock, false},
      {PowerAction::displaySleep, DesktopPowerAction::displaySleep, false},
      {PowerAction::sleep, DesktopPowerAction::sleep, false},
      {PowerAction::logOut, DesktopPowerAction::logOut, true},
      {PowerAction::restart, DesktopPowerAction::restart, true},
      {PowerAction::shutDown, DesktopPowerAction::shutDown, true},
  };
  for (bool allowed : {true, false}) {
    model().setAllowPowerActions(allowed);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(rawValue(c.action)) + (allowed ? " allowed" : " turned off"));
      // Must come after the setting is assigned, because that assignment sends a welcome to each
      // connected phone, which would otherwise be taken for an answer to the power message.
      phone.sent().clear();
      power_->performed.clear();
      receive(phone, ClientMessage::Power{c.action});
      if (c.needsSetting && !allowed) {
        EXPECT_TRUE(power_->performed.empty());
        EXPECT_EQ(phone.sent(), std::vector<ServerMessage>{ServerMessage::Notice{
                                    std::string(texts::powerActionsOffNotice)}});
      } else {
        // An action that is carried out is not confirmed to the phone; only a refusal produces a
        // message.
        EXPECT_EQ(power_->performed, std::vector<DesktopPowerAction>{c.desktop});
        EXPECT_TRUE(phone.sent().empty());
      }
    }
  }
}

TEST_F(AppModelTest, PowerSettingChangeSendsWelcomeToEveryPhone) {
  startModel();
  TestPeer anna("Anna"), bo("Bo");
  connect(anna);
  connect(bo);
  // Power actions are allowed by default, so starting with false makes both rounds real changes.
  for (bool allowed : {false, true}) {
    anna.sent().clear();
    bo.sent().clear();
    model().setAllowPowerActions(allowed);
    // The choice must be stored as well as announced, or it would be lost at the next start.
    EXPECT_EQ(fake_.platform.defaults->value("allowPowerActions"), UserDefaults::Value(allowed));
    for (const TestPeer* phone : {&anna, &bo}) {
      ASSERT_EQ(phone->sent().size(), 1u);
      const auto* welcome = phone->sent()[0].as<ServerMessage::Welcome>();
      ASSERT_NE(welcome, nullptr);
      EXPECT_EQ(welcome->info, model().macInfo());
      EXPECT_EQ(welcome->info.allowsPowerActions, allowed);
    }
  }
}

TEST_F(AppModelTest, UseWindowsKeysChangesNothingAndSendsNothing) {
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  const auto sentBefore = phone.sent();
  // The start has already written some keys, so the comparison is with this snapshot and not with
  // an empty list. The same goes for the messages sent on connecting.
  const auto written = fake_.defaults->writtenKeys();
  receive(phone, ClientMessage::UseWindowsKeys{});
  EXPECT_EQ(phone.sent(), sentBefore);
  EXPECT_TRUE(fake_.input->events().empty());
  EXPECT_TRUE(power_->performed.empty());
  EXPECT_TRUE(streamers_->journal->empty());
  EXPECT_EQ(fake_.defaults->writtenKeys(), written);
}

// ---- screen

TEST_F(AppModelTest, StartScreenReplacesTheStreamerStoppingTheOldOneFirst) {
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  receive(phone, ClientMessage::StartScreen{1280, 720});
  receive(phone, ClientMessage::ScreenAck{7});
  receive(phone, ClientMessage::StartScreen{640, 480});
  receive(phone, ClientMessage::RequestKeyframe{});
  // The journal fixes the order: the first streamer is stopped before the second is made, so the
  // two never run side by side. The numbers show the routing too, with the acknowledgement
  // reaching streamer 1 and the later keyframe request reaching streamer 2.
  EXPECT_EQ(*streamers_->journal,
            (std::vector<std::string>{"make 1", "start 1 1280x720", "ack 1 7", "stop 1", "make 2",
                                      "start 2 640x480", "keyframe 2"}));
  EXPECT_EQ(model().streamerCount(), 1u);
  EXPECT_EQ(streamers_->lastPeer, phone.peer);
  EXPECT_EQ(streamers_->lastPointer, model().injector().pointer());

  receive(phone, ClientMessage::StopScreen{});
  EXPECT_EQ(streamers_->journal->back(), "stop 2");
  EXPECT_EQ(model().streamerCount(), 0u);
}

// Anna has a streamer and Bo has none. Bo's messages must neither reach Anna's streamer nor be
// answered, so her journal ends with its start and Bo has only what he got on arrival.
TEST_F(AppModelTest, StreamerMessagesWithoutAStreamerAreIgnored) {
  startModel();
  TestPeer anna("Anna"), bo("Bo");
  connect(anna);
  connect(bo);
  receive(anna, ClientMessage::StartScreen{800, 600});
  receive(bo, ClientMessage::ScreenAck{1});
  receive(bo, ClientMessage::RequestKeyframe{});
  receive(bo, ClientMessage::StopScreen{});
  EXPECT_EQ(*streamers_->journal, (std::vector<std::string>{"make 1", "start 1 800x600"}));
  EXPECT_EQ(bo.connection->caseNames(), (std::vector<std::string>{"welcome", "apps"}));
}

TEST_F(AppModelTest, StartScreenWithoutPermissionStopsTheOldStreamAndSaysSo) {
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  receive(phone, ClientMessage::StartScreen{800, 600});
  // Permission is withdrawn between the two requests. The second therefore makes no new streamer,
  // but it still stops the first: the journal ends with stop 1 and has no make 2.
  streamers_->permitted = false;
  phone.sent().clear();
  receive(phone, ClientMessage::StartScreen{800, 600});
  EXPECT_EQ(*streamers_->journal,
            (std::vector<std::string>{"make 1", "start 1 800x600", "stop 1"}));
  EXPECT_EQ(model().streamerCount(), 0u);
  EXPECT_EQ(phone.sent(), std::vector<ServerMessage>{ServerMessage::ScreenUnavailable{
                              ScreenUnavailableReason::permission}});
}

// ---- keyboard layout

TEST_F(AppModelTest, LayoutChangesReachOnlyPhonesThatAsked) {
  startModel();
  TestPeer anna("Anna"), bo("Bo");
  connect(anna);
  connect(bo);
  anna.sent().clear();
  bo.sent().clear();

  // Does two things: it is answered with the present layout at once, and it signs the phone up for
  // later changes. Bo never asks, so he must receive nothing.
  receive(anna, ClientMessage::RequestKeyboardLayout{});
  // The user switches to a layout on which z and y trade places, on an ISO keyboard.
  auto swapped = FakeKeyTranslator::usLayout();
  // Key codes 6 and 16 are z and y on the US layout. After the swap, code 6 reads y and code 16
  // with shift reads Z, which is what the second message is checked for.
  std::swap(swapped[6], swapped[16]);
  fake_.keys->setLayout(swapped);
  fake_.keys->setKind(KeyboardKind::iso);
  // The two setters alone push nothing; this call announces the change. Both alterations therefore
  // arrive in one message, which makes two in total with the first answer.
  fake_.keys->change();

  ASSERT_EQ(anna.connection->caseNames(),
            (std::vector<std::string>{"keyboardLayout", "keyboardLayout"}));
  const auto& before = anna.sent()[0].as<ServerMessage::KeyboardLayout>()->labels;
  const auto& after = anna.sent()[1].as<ServerMessage::KeyboardLayout>()->labels;
  EXPECT_EQ(before.kind, KeyboardLabels::Kind::ansi);
  EXPECT_EQ(before.keys.at(6).base, "z");
  EXPECT_EQ(after.kind, KeyboardLabels::Kind::iso);
  EXPECT_EQ(after.keys.at(6).base, "y");
  EXPECT_EQ(after.keys.at(16).shift, "Z");
  EXPECT_TRUE(bo.sent().empty());
}

// ---- applications list

TEST_F(AppModelTest, LaunchesWithinASecondLeadToOneAppsBroadcast) {
  startModel();
  TestPeer anna("Anna"), bo("Bo");
  connect(anna);
  connect(bo);
  anna.sent().clear();
  bo.sent().clear();

  const RunningApplication app{ActivationPolicy::regular, "org.example.a", "/A.app", "A"};
  // Five events fall at 0, 200, 400, 600 and 800 ms, launches and quits in turn. Each must restart
  // the wait: a timer left running from the first would fire at 1.0 s, well inside the silence
  // checked below.
  for (int i = 0; i < 5; ++i) {
    if (i > 0) clock_.advance(milliseconds(200));
    if (i % 2 == 0) {
      fake_.workspace->launch(app);
    } else {
      fake_.workspace->quit(app);
    }
    clock_.runUntilIdle();
  }
  // The last launch was at 0.8 s; the broadcast comes 1.0 s later, once.
  clock_.advance(milliseconds(990));
  EXPECT_TRUE(anna.sent().empty());
  clock_.advance(milliseconds(20));
  const std::vector<ServerMessage> expected = {
      ServerMessage::Apps{AppCatalogue(*fake_.workspace).appCatalogue()}};
  EXPECT_EQ(anna.sent(), expected);
  EXPECT_EQ(bo.sent(), expected);
  // Ten more seconds show that the earlier events left no timers of their own behind.
  clock_.advance(milliseconds(10000));
  EXPECT_EQ(anna.sent().size(), 1u);
}

// If the launch set a timer although nobody was connected, the phone arriving right after it would
// receive a second list within these five seconds.
TEST_F(AppModelTest, LaunchesWithNoPhoneScheduleNothing) {
  startModel();
  fake_.workspace->launch({ActivationPolicy::regular, "org.example.a", "/A.app", "A"});
  clock_.runUntilIdle();
  TestPeer phone("Anna");
  connect(phone);  // a phone arriving within the second gets no broadcast later
  clock_.advance(milliseconds(5000));
  EXPECT_EQ(phone.connection->caseNames(), (std::vector<std::string>{"welcome", "apps"}));
}

// ---- pairing

PairingRequestPtr makeRequest(const std::string& name, std::vector<bool>& answers) {
  // The callback holds a reference to the caller's vector, which must outlive the request. It
  // appends instead of setting a flag, so a test can tell no answer, a yes, a no and a repeated
  // answer apart.
  return std::make_shared<PairingRequest>(
      Uuid::random(), name, "123456", [&answers](bool approved) { answers.push_back(approved); });
}

TEST_F(AppModelTest, SecondPairingRequestIsRefusedWhileTheFirstStaysUp) {
  startModel();
  std::vector<bool> first, second;
  auto a = makeRequest("Anna", first);
  auto b = makeRequest("Bo", second);

  // Takes the place for the one open question at once, although the presenter shows it only in a
  // later turn. That is why the second request is already refused on the next lines, before
  // anything is on screen.
  model().serverDidRequestPairing(server(), a);
  EXPECT_TRUE(presenter_->presented.empty()) << "shown in a later main-queue turn";
  model().serverDidRequestPairing(server(), b);
  EXPECT_EQ(second, std::vector<bool>{false});
  EXPECT_FALSE(b->canRespond());

  clock_.runUntilIdle();
  EXPECT_EQ(presenter_->presented, std::vector<Uuid>{a->id()});
  ASSERT_NE(model().pairingPrompt(), nullptr);
  EXPECT_EQ(model().pairingPrompt()->request(), a);
  // Refusing Bo must not answer Anna: her request is still undecided and hers is the one on show.
  EXPECT_TRUE(first.empty());

  presenter_->answer(true);
  EXPECT_EQ(first, std::vector<bool>{true});
  EXPECT_FALSE(a->canRespond());
  // The answer frees the place within the same call, which is what lets a further request be asked
  // below.
  EXPECT_EQ(model().pairingPrompt(), nullptr);

  // The next request is asked again.
  std::vector<bool> third;
  model().serverDidRequestPairing(server(), makeRequest("Cy", third));
  clock_.runUntilIdle();
  EXPECT_EQ(presenter_->presented.size(), 2u);
  presenter_->answer(false);
  EXPECT_EQ(third, std::vector<bool>{false});
}

TEST_F(AppModelTest, WithdrawnRequestClosesTheQuestionAndALateAnswerDoesNothing) {
  startModel();
  std::vector<bool> answers;
  auto request = makeRequest("Anna", answers);
  model().serverDidRequestPairing(server(), request);
  clock_.runUntilIdle();
  // Keeps the open question's callback for use after the withdrawal, when the presenter has
  // already been told to dismiss the question.
  auto lateAnswer = presenter_->takeAnswer();

  // Another request's withdrawal is ignored.
  std::vector<bool> other;
  // This request is not the one on show. The prompt must be matched by request, or any withdrawal
  // would close the wrong question.
  model().serverDidWithdrawPairing(server(), makeRequest("Bo", other));
  EXPECT_NE(model().pairingPrompt(), nullptr);

  request->withdraw();  // as the session does before it reports the withdrawal
  model().serverDidWithdrawPairing(server(), request);
  EXPECT_EQ(model().pairingPrompt(), nullptr);
  EXPECT_EQ(presenter_->dismissals, 1);
  // The request was withdrawn and can no longer be answered, so its callback must not run, not
  // even with false.
  lateAnswer(true);
  EXPECT_TRUE(answers.empty());
}

TEST_F(AppModelTest, RequestWithdrawnBeforeItIsShownIsNeverShown) {
  startModel();
  std::vector<bool> answers;
  auto request = makeRequest("Anna", answers);
  model().serverDidRequestPairing(server(), request);
  // The withdrawal arrives before the queue has run, while the request is accepted but not yet
  // presented. The turn already queued must notice this and show nothing; and as nothing was
  // shown, nothing is dismissed either.
  model().serverDidWithdrawPairing(server(), request);
  clock_.runUntilIdle();
  EXPECT_TRUE(presenter_->presented.empty());
  EXPECT_EQ(presenter_->dismissals, 0);
  EXPECT_EQ(model().pairingPrompt(), nullptr);
}

TEST_F(AppModelTest, PairingIsStoredAndListed) {
  startModel();
  int pairedNotices = 0;
  auto subscription = model().observe([&](AppModel::Field field) {
    // Counts notices for the list of paired devices only, since a pairing may touch other fields
    // too.
    if (field == AppModel::Field::pairedDevices) ++pairedNotices;
  });
  Key256 secret;
  secret.mutableBytes()[0] = 42;
  model().serverDidPair(server(), "anna-device", "Anna", secret);
  EXPECT_EQ(model().store().secret("anna-device"), secret);
  ASSERT_EQ(model().pairedDevices().size(), 1u);
  EXPECT_EQ(model().pairedDevices()[0].id, "anna-device");
  EXPECT_EQ(model().pairedDevices()[0].name, "Anna");
  EXPECT_EQ(pairedNotices, 1);

  // A secret that cannot be deleted (a read-only disk) can still resume: the phone stays.
  fake_.secrets->setFailure(std::make_error_code(std::errc::read_only_file_system));
  // With the secret store failing, the device must stay listed. Dropping it would leave a phone
  // that can still connect but that the user can no longer see or forget.
  model().forgetDevice("anna-device");
  ASSERT_EQ(model().pairedDevices().size(), 1u);
  EXPECT_EQ(model().pairedDevices()[0].id, "anna-device");
  fake_.secrets->setFailure(std::nullopt);

  // The same call succeeds once the failure is lifted, so the failed attempt left the device in a
  // state from which it can be forgotten.
  model().forgetDevice("anna-device");
  EXPECT_TRUE(model().pairedDevices().empty());
  EXPECT_FALSE(model().store().secret("anna-device"));
}

// ---- trace

TEST_F(AppModelTest, TraceNeverContainsTypedTextOrKeys) {
  startModel();
  TestPeer phone("Anna");
  connect(phone);
  // Starts after the phone has connected, so the lines counted at the end come from the messages
  // below.
  LogCapture log("input");
  // What a phone types may be a password: its text, key codes and shortcut characters.
  receive(phone, ClientMessage::Text{"hunter2 is my password"});
  receive(phone, ClientMessage::KeyPress{35, KeyModifiers::shift});
  receive(phone, ClientMessage::Shortcut{"\u00df", KeyModifiers::command});
  receive(phone, ClientMessage::ScreenAck{12345});
  // A move is no secret and is logged in full. Its numbers, 17 and 23, contain none of the strings
  // searched for below, so they cannot set off a false alarm.
  receive(phone, ClientMessage::Move{17, 23});

  const std::string text = log.text();
  for (const char* secret : {"hunter2", "35", "\u00df", "12345"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  // The line break right after the word matters: it shows that nothing follows the message's kind,
  // neither the text nor its length.
  EXPECT_NE(text.find("Anna: text\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("Anna: " + traceDescription(ClientMessage::KeyPress{35, KeyModifiers::shift})),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("keyPress"), std::string::npos) << text;
  EXPECT_NE(text.find("shortcut"), std::string::npos) << text;
  EXPECT_NE(text.find(traceDescription(ClientMessage::Move{17, 23})), std::string::npos) << text;
  // One line per traced message; acknowledgements are not traced.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

}  // namespace
}  // namespace tapdeck::testing
