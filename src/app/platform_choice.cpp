/*
 * Turns a platform choice into a Platform, with a build macro deciding whether the desktop branch
 * exists. The fake platform gets file-backed stores in place of its own and loses its screen
 * services.
 */
#include "app/platform_choice.hpp"

#include "platform/fake/fake_platform.hpp"
#include "platform/files/xdg_file_stores.hpp"

// CMake says whether the desktop backend is in this build; nothing else in src/app asks.
#if TAPDECK_HAVE_LINUX_BACKEND
#include "platform/linux/platform.hpp"
#endif

namespace tapdeck {
namespace {

Platform fakePlatform(std::shared_ptr<EventLog> eventLog) {
  // Noted before the move below, which leaves eventLog null.
  const bool logged = eventLog != nullptr;
  Platform platform = std::move(makeFakePlatform(std::move(eventLog)).platform);
  auto stores = makeXdgFileStores();
  platform.defaults = std::move(stores.defaults);
  platform.secrets = std::move(stores.secrets);
  platform.capture.reset();
  platform.encoders.reset();
  platform.cursor.reset();
  // Recorded power actions nobody reads are none at all.
  if (!logged) platform.power.reset();
  return platform;
}

}  // namespace

bool desktopPlatformBuilt() { return TAPDECK_HAVE_LINUX_BACKEND != 0; }

bool desktopReachable() {
#if TAPDECK_HAVE_LINUX_BACKEND
  return x11ServerReachable();
#else
  // The X server check comes with the backend, so without it the answer is no even on a running
  // desktop.
  return false;
#endif
}

Result<Platform> makePlatform(PlatformChoice choice, [[maybe_unused]] SerialQueue& mainQueue,
                              std::shared_ptr<EventLog> eventLog) {
  switch (choice) {
    case PlatformChoice::fake:
      return fakePlatform(std::move(eventLog));
    case PlatformChoice::desktop:
#if TAPDECK_HAVE_LINUX_BACKEND
      return makeLinuxPlatform({.displayName = std::nullopt, .mainQueue = &mainQueue});
#else
      break;
#endif
  }
  // Reached for desktop in a build without the backend, where its case breaks instead of
  // returning.
  return std::make_error_code(std::errc::function_not_supported);
}

}  // namespace tapdeck
