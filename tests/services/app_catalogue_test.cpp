/*
 * Checks a catalogue of applications against a fake workspace: which entries a list holds and in
 * what order, when icons are rendered, and what gets opened. A test sets up installed, running or
 * on-disk applications in the workspace, calls the catalogue, then reads the result or the
 * workspace's log of icon requests and openings. The plain list call returns its result directly,
 * while the one given a queue reports through a callback once its icons are there.
 */
#include "services/app_catalogue.hpp"

#include <gtest/gtest.h>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "platform/fake/fake_workspace.hpp"

namespace tapdeck {
namespace {

RunningApplication regular(std::string id, std::string name) {
  return {ActivationPolicy::regular, id, "/Applications/" + name + ".app", name};
}

std::vector<std::string> idsOf(const std::vector<MacApp>& apps) {
  std::vector<std::string> ids;
  for (const auto& app : apps) ids.push_back(app.bundleID);
  return ids;
}

class AppCatalogueTest : public ::testing::Test {
 protected:
  void install(const std::string& id, const std::string& path, const std::string& displayName) {
    workspace.installApplication(id, path);
    workspace.setDisplayName(path, displayName);
  }

  // Declared before the catalogue, which is built from it; members are constructed in this order
  // and destroyed in reverse.
  FakeWorkspace workspace;
  AppCatalogue catalogue{workspace};
};

TEST_F(AppCatalogueTest, FavouritesFirstInFixedOrderThenRunningByName) {
  install("com.apple.Terminal", "/Applications/Utilities/Terminal.app", "Terminal.app");
  install("com.apple.finder", "/System/Library/CoreServices/Finder.app", "Finder");
  install("com.apple.Safari", "/Applications/Safari.app", "Safari.app");
  // com.apple.Notes is not installed.
  workspace.setRunningApplications({
      regular("org.example.zed", "Zed"),
      regular("com.apple.Safari", "Safari"),
      {ActivationPolicy::other, "org.example.agent", "/usr/lib/agent.app", "Agent"},
      regular("org.example.alpha", "alpha"),
      regular("com.apple.Terminal", "Terminal"),
      regular("org.example.beta", "Beta"),
  });

  // Finder is listed though it is not running, as favourites only need to be installed, and the
  // agent is dropped for its policy. Upper case sorts before lower case, so Beta and Zed come
  // ahead of alpha. Terminal's running path differs from its installed one, so marking it as
  // running cannot rest on the path.
  const auto apps = catalogue.appCatalogue();
  EXPECT_EQ(idsOf(apps),
            (std::vector<std::string>{"com.apple.finder", "com.apple.Safari", "com.apple.Terminal",
                                      "org.example.beta", "org.example.zed", "org.example.alpha"}));
  EXPECT_FALSE(apps[0].isRunning);
  EXPECT_TRUE(apps[1].isRunning);
  EXPECT_TRUE(apps[2].isRunning);
  EXPECT_EQ(apps[1].name, "Safari");  // ".app" removed from the display name
  EXPECT_EQ(apps[2].name, "Terminal");
  EXPECT_TRUE(apps[5].isRunning);
}

TEST_F(AppCatalogueTest, LeavesOutItselfUnlaunchableAndNamelessEntries) {
  install("com.apple.finder", "/System/Library/CoreServices/Finder.app", "Finder");
  // Finder is both an installed favourite and running, so it must be kept out of both groups. Of
  // the other three, one lacks an identifier and one a location; the last has no name of its own
  // and falls back on its display name.
  workspace.setMainBundleIdentifier("com.apple.finder");
  workspace.setRunningApplications({
      regular("com.apple.finder", "Finder"),
      {ActivationPolicy::regular, std::nullopt, "/opt/noid.app", "No identifier"},
      {ActivationPolicy::regular, "org.example.nowhere", std::nullopt, "No location"},
      {ActivationPolicy::regular, "org.example.unnamed", "/opt/My.app Tools.app", std::nullopt},
  });
  workspace.setDisplayName("/opt/My.app Tools.app", "My.app Tools.app");

  const auto apps = catalogue.appCatalogue();
  ASSERT_EQ(idsOf(apps), (std::vector<std::string>{"org.example.unnamed"}));
  EXPECT_EQ(apps[0].name, "My Tools");  // every ".app" goes, also in the middle
}

TEST_F(AppCatalogueTest, IconsAreRenderedOnceAt96PixelsAndLeftOutWhenNoneRenders) {
  install("com.apple.Safari", "/Applications/Safari.app", "Safari");
  install("com.apple.mail", "/Applications/Mail.app", "Mail");
  const Bytes png{0x89, 'P', 'N', 'G'};
  workspace.setIcon("/Applications/Safari.app", png);

  for (int round = 0; round < 2; ++round) {
    const auto apps = catalogue.appCatalogue();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].iconPNG, png);
    EXPECT_EQ(apps[1].iconPNG, std::nullopt);
  }
  // Safari once (then cached); Mail on every list, since nothing was cached for it.
  const std::vector<std::pair<std::string, int>> expected{{"/Applications/Safari.app", 96},
                                                          {"/Applications/Mail.app", 96},
                                                          {"/Applications/Mail.app", 96}};
  EXPECT_EQ(workspace.iconRequests(), expected);
}

TEST_F(AppCatalogueTest, ListsWaitingForIconsFinishInOrderAndRenderEachIconOnce) {
  VirtualClock clock;
  ManualQueue main(clock, "main");
  ManualQueue icons(clock, "icons");
  workspace.setIconQueue(&icons);
  install("com.apple.Safari", "/Applications/Safari.app", "Safari");
  const Bytes png{0x89, 'P', 'N', 'G'};
  workspace.setIcon("/Applications/Safari.app", png);

  std::vector<std::string> finished;
  auto record = [&](const char* name) {
    return [&finished, &png, name](std::vector<MacApp> apps) {
      ASSERT_EQ(apps.size(), 1u);
      EXPECT_EQ(apps[0].iconPNG, png) << name;
      finished.push_back(name);
    };
  };
  catalogue.appCatalogue(main, record("first"));
  catalogue.appCatalogue(main, record("second"));  // waits behind the first
  EXPECT_TRUE(finished.empty());
  EXPECT_TRUE(workspace.iconRequests().empty()) << "nothing rendered on the caller's queue";
  // The icon queue must run first: its results go back to main, where the callbacks run. The
  // second list shares the render already requested by the first, hence one request for two lists.
  icons.runUntilIdle();
  main.runUntilIdle();
  EXPECT_EQ(finished, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(workspace.iconRequests().size(), 1u);

  // No queue runs between this call and the check, so with the icon cached the callback has to run
  // before the call returns.
  catalogue.appCatalogue(main, record("cached"));  // nothing to wait for
  EXPECT_EQ(finished.back(), "cached");

  // A catalogue that is gone when its icons come back calls nothing.
  install("com.apple.Terminal", "/Applications/Terminal.app", "Terminal");
  {
    // The icon work runs while the catalogue lives, but the result is still queued for main when
    // the scope ends. Running main afterwards must then leave the callback alone.
    AppCatalogue shortLived(workspace);
    shortLived.appCatalogue(main, [&](std::vector<MacApp>) { finished.push_back("gone"); });
    icons.runUntilIdle();
  }
  main.runUntilIdle();
  EXPECT_EQ(finished.back(), "cached");
  // The icons queue is local to this test, while workspace is a member that outlives it, so the
  // pointer has to be dropped first.
  workspace.setIconQueue(nullptr);
}

TEST_F(AppCatalogueTest, LaunchOpensInstalledApplicationsOnly) {
  install("com.apple.Safari", "/Applications/Safari.app", "Safari");
  catalogue.launchApp("com.apple.Safari");
  catalogue.launchApp("org.example.unknown");
  const std::vector<FakeWorkspace::OpenedApplication> expected{{"/Applications/Safari.app", true}};
  EXPECT_EQ(workspace.openedApplications(), expected);
}

TEST_F(AppCatalogueTest, SystemAppsAreSearchedInSystemFolderFirst) {
  catalogue.openSystemApp("Mission Control");
  EXPECT_TRUE(workspace.openedApplications().empty());

  workspace.addFile("/Applications/Mission Control.app");
  catalogue.openSystemApp("Mission Control");
  workspace.addFile("/System/Applications/Mission Control.app");
  catalogue.openSystemApp("Mission Control");
  // Three calls but two openings: the first finds no file and does nothing. The last finds one in
  // both folders and takes the system one, which shows the search order.
  ASSERT_EQ(workspace.openedApplications().size(), 2u);
  EXPECT_EQ(workspace.openedApplications()[0].path, "/Applications/Mission Control.app");
  EXPECT_EQ(workspace.openedApplications()[1].path, "/System/Applications/Mission Control.app");
}

}  // namespace
}  // namespace tapdeck
