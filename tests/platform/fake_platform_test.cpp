/*
 * Checks the in-memory platform that other tests build on: its starting values, the calls it
 * records and the failures it can be told to produce. Tests change a fake through its typed handle
 * and observe the result through the platform interface, as both reach the same object. Workspace
 * notifications take a longer path, from launch() or quit() through a task posted on the
 * observer's queue to the callback. StepQueue holds those tasks until runAll(), so a test can
 * cancel a subscription or destroy the workspace between the two.
 */
#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace tapdeck {
namespace {

// Runs posted tasks only when the test says so, to show where callbacks land.
class StepQueue final : public SerialQueue {
 public:
  void post(Task task) override { tasks_.push_back(std::move(task)); }
  // The delay is ignored: the task joins the end of the queue like a posted one. The returned
  // handle is not connected to it.
  WorkHandle after(Duration, Task task) override {
    post(std::move(task));
    return WorkHandle::make();
  }
  // True only while runAll() is inside a task, which lets a callback prove that it was called from
  // this queue.
  bool isCurrent() const override { return running_; }
  const Clock& clock() const override { return clock_; }

  std::size_t pending() const { return tasks_.size(); }
  // Each task is taken out before it runs, so it may post more without disturbing the loop. Tasks
  // posted that way run in the same call.
  void runAll() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      running_ = true;
      task();
      running_ = false;
    }
  }

 private:
  std::deque<Task> tasks_;
  bool running_ = false;
  SystemClock clock_;
};

// The location follows from the name, so "A" gives /Applications/A.app. Equal arguments give equal
// applications, which quit() and the list comparisons below rely on.
RunningApplication app(std::string bundleID, std::string name,
                       ActivationPolicy policy = ActivationPolicy::regular) {
  return {policy, bundleID, "/Applications/" + name + ".app", name};
}

TEST(FakePlatformTest, StartsWithSensibleValuesInEverySlot) {
  auto fake = makeFakePlatform();
  Platform& platform = fake.platform;
  // A fatal check, because the lines below use these pointers.
  ASSERT_TRUE(platform.defaults && platform.secrets && platform.loginItem &&
              platform.accessibility && platform.host && platform.workspace && platform.display &&
              platform.power && platform.advertiser);
  EXPECT_EQ(platform.display->mainDisplayBounds(), (DisplayBounds{0, 0, 1920, 1080}));
  EXPECT_TRUE(platform.accessibility->isTrusted());
  EXPECT_EQ(platform.loginItem->status(), LoginItemStatus::notRegistered);
  EXPECT_TRUE(platform.host->computerName().has_value());
  EXPECT_FALSE(platform.host->appVersion().empty());
  EXPECT_TRUE(platform.workspace->runningApplications().empty());
  // The typed handles reach the very objects the platform owns.
  fake.display->setBounds({10, 20, 800, 600});
  EXPECT_EQ(platform.display->mainDisplayBounds(), (DisplayBounds{10, 20, 800, 600}));
}

// What every settings and secret store does is in store_contract_test.cpp; here only what the
// fakes add for tests.
TEST(FakeUserDefaultsTest, RecordsOnlyWrites) {
  FakeUserDefaults defaults;
  // Registering a default is not a write, so the list of written keys stays empty.
  defaults.registerDefaults({{"allowPairing", true}});
  EXPECT_TRUE(defaults.writtenKeys().empty());
  defaults.setBool("allowPairing", false);
  defaults.remove("allowPairing");
  defaults.remove("never-set");
  // The key appears twice, once for the set and once for the removal. Removing a key that was
  // never set adds nothing.
  EXPECT_EQ(defaults.writtenKeys(), (std::vector<std::string>{"allowPairing", "allowPairing"}));
  // The removal took away the stored value, and the registered default is not counted among stored
  // values.
  EXPECT_EQ(defaults.storedValues().size(), 0u);
}

TEST(FakeSecretStoreTest, FailsOnDemandWithoutLosingItems) {
  FakeSecretStore store;
  ASSERT_TRUE(store.add({"svc", "a", "label", Bytes{1}}).ok());
  const auto broken = std::make_error_code(std::errc::io_error);
  // From here each call returns this error until it is cleared. The item added before survives,
  // and the one whose add failed was never stored, so it is later reported as not found.
  store.setFailure(broken);
  EXPECT_EQ(store.add({"svc", "b", "label", Bytes{2}}).error(), broken);
  EXPECT_EQ(store.find("svc", "a").error(), broken);
  EXPECT_EQ(store.remove("svc", "a").error(), broken);
  store.setFailure(std::nullopt);
  EXPECT_EQ(store.find("svc", "a").value(), Bytes{1});
  EXPECT_EQ(store.find("svc", "b").error(), PlatformError::notFound);
  ASSERT_TRUE(store.remove("svc", "a").ok());
  EXPECT_TRUE(store.items().empty());
}

TEST(FakeLoginItemTest, CountsCallsAndFailsWithoutChangingState) {
  FakeLoginItem item;
  ASSERT_TRUE(item.registerItem().ok());
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  item.setFailure(std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(item.unregisterItem().ok());
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  // The failed call is counted too, although the state stayed enabled.
  EXPECT_EQ(item.registerCalls(), 1);
  EXPECT_EQ(item.unregisterCalls(), 1);
}

TEST(FakeAccessibilityTrustTest, RequestGrantsOnlyWhenConfigured) {
  FakeAccessibilityTrust trust(false);
  EXPECT_FALSE(trust.requestTrust());
  // The first request was refused and left trust off. With this set, a request both returns true
  // and changes what isTrusted() reports.
  trust.setGrantOnRequest(true);
  EXPECT_TRUE(trust.requestTrust());
  EXPECT_TRUE(trust.isTrusted());
  trust.openSettings();
  // Counts the refused request as well as the granted one.
  EXPECT_EQ(trust.requestCalls(), 2);
  EXPECT_EQ(trust.openSettingsCalls(), 1);
}

TEST(FakeWorkspaceTest, AnswersFromItsLayoutAndRecordsRequests) {
  FakeWorkspace workspace;
  workspace.installApplication("com.example.notes", "/Applications/Notes.app");
  workspace.setDisplayName("/Applications/Notes.app", "Notes.app");
  workspace.setIcon("/Applications/Notes.app", Bytes{0x89, 'P', 'N', 'G'});
  workspace.setMainBundleIdentifier("com.example.self");
  workspace.addFile("/System/Applications/Mission Control.app");

  EXPECT_EQ(workspace.applicationLocation("com.example.notes"), "/Applications/Notes.app");
  EXPECT_FALSE(workspace.applicationLocation("com.example.absent"));
  EXPECT_EQ(workspace.mainBundleIdentifier(), "com.example.self");
  EXPECT_EQ(workspace.displayName("/Applications/Notes.app"), "Notes.app");
  // With no name set, the last part of the path is used, extension included.
  EXPECT_EQ(workspace.displayName("/Applications/Other Thing.app"), "Other Thing.app");
  // Installing an application also makes its path exist, without a separate addFile().
  EXPECT_TRUE(workspace.fileExists("/Applications/Notes.app"));
  EXPECT_TRUE(workspace.fileExists("/System/Applications/Mission Control.app"));
  EXPECT_FALSE(workspace.fileExists("/Applications/Mission Control.app"));
  EXPECT_EQ(workspace.iconPNG("/Applications/Notes.app", 96), (Bytes{0x89, 'P', 'N', 'G'}));
  EXPECT_FALSE(workspace.iconPNG("/Applications/None.app", 96));
  // A request that found no icon is recorded as well, so tests can count lookups and not just
  // hits.
  EXPECT_EQ(workspace.iconRequests().size(), 2u);
  EXPECT_EQ(workspace.iconRequests()[0],
            (std::pair<std::string, int>{"/Applications/Notes.app", 96}));

  // Undoes both effects of installing: the identifier no longer resolves and the path is gone.
  workspace.uninstallApplication("com.example.notes");
  EXPECT_FALSE(workspace.applicationLocation("com.example.notes"));
  EXPECT_FALSE(workspace.fileExists("/Applications/Notes.app"));

  // Opening only records the request. The application was just uninstalled, and the call is listed
  // all the same.
  workspace.openApplication("/Applications/Notes.app", true);
  workspace.openApplication("/System/Applications/Mission Control.app", false);
  workspace.openURL("x-settings:accessibility");
  EXPECT_EQ(
      workspace.openedApplications(),
      (std::vector<FakeWorkspace::OpenedApplication>{
          {"/Applications/Notes.app", true}, {"/System/Applications/Mission Control.app", false}}));
  EXPECT_EQ(workspace.openedURLs(), std::vector<std::string>{"x-settings:accessibility"});
}

TEST(FakeWorkspaceTest, NotificationsArriveOnTheObserversQueueUntilCancelled) {
  FakeWorkspace workspace;
  StepQueue queue;
  std::vector<std::pair<WorkspaceEvent, std::string>> seen;
  // Starts true and can only turn false, so one callback outside the queue is enough to fail the
  // check. The list of seen events proves that callbacks ran at all.
  bool ranOnQueue = true;
  auto subscription =
      workspace.observeApplications(queue, [&](WorkspaceEvent event, const RunningApplication& a) {
        ranOnQueue = ranOnQueue && queue.isCurrent();
        seen.emplace_back(event, a.bundleIdentifier.value_or(""));
      });

  // Setting the list directly notifies nobody, which is why A appears below only when it quits.
  workspace.setRunningApplications({app("com.example.a", "A")});
  workspace.launch(app("com.example.b", "B"));
  workspace.launch(app("com.example.helper", "Helper", ActivationPolicy::other));
  workspace.quit(app("com.example.a", "A"));
  EXPECT_TRUE(seen.empty());  // nothing before the queue runs
  queue.runAll();
  EXPECT_TRUE(ranOnQueue);
  EXPECT_EQ(seen, (std::vector<std::pair<WorkspaceEvent, std::string>>{
                      {WorkspaceEvent::didLaunchApplication, "com.example.b"},
                      {WorkspaceEvent::didLaunchApplication, "com.example.helper"},
                      {WorkspaceEvent::didTerminateApplication, "com.example.a"}}));
  // The list began with A, gained B and Helper, and lost A. Helper is listed and reported although
  // its policy is not regular.
  EXPECT_EQ(workspace.runningApplications(),
            (std::vector<RunningApplication>{
                app("com.example.b", "B"),
                app("com.example.helper", "Helper", ActivationPolicy::other)}));

  // Dropped after firing but before delivery: the queued call stays silent.
  workspace.launch(app("com.example.c", "C"));
  // Assigning an empty subscription destroys the old one, which cancels it. The launch of C is
  // already queued, so the check for cancellation has to happen when the task runs, not just when
  // it is posted.
  subscription = Subscription();
  queue.runAll();
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(workspace.observerCount(), 0u);
  workspace.launch(app("com.example.d", "D"));
  // With no observer left, a launch does not post a task at all.
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(FakeWorkspaceTest, SubscriptionMayOutliveTheWorkspace) {
  StepQueue queue;
  int calls = 0;
  // Declared outside the block so that it is still held after the workspace is destroyed.
  Subscription subscription;
  {
    FakeWorkspace workspace;
    subscription = workspace.observeApplications(queue, [&](auto, const auto&) { ++calls; });
    // Queues a notification that is still waiting when the workspace goes away at the end of the
    // block.
    workspace.launch(app("com.example.a", "A"));
  }
  queue.runAll();  // a workspace that is gone no longer reports
  // Cancelling must work without the workspace, so the subscription cannot depend on it being
  // alive.
  subscription.cancel();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(subscription.isActive());
}

}  // namespace
}  // namespace tapdeck
