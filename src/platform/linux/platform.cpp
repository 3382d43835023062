#include "platform/linux/platform.hpp"

#include "platform/x11/capture/cursor_image_source.hpp"
#include "platform/x11/capture/screen_capture.hpp"

#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "platform/fake/fake_display_info.hpp"
#include "platform/fake/fake_input_event_poster.hpp"
#include "platform/fake/fake_key_translator.hpp"
#include "platform/files/xdg_file_stores.hpp"
#include "platform/files/xdg_paths.hpp"
#include "platform/freedesktop/autostart_login_item.hpp"
#include "platform/freedesktop/host_info.hpp"
#include "platform/freedesktop/workspace.hpp"
#include "platform/x11/accessibility_trust.hpp"
#include "platform/x11/window_list.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/display_info.hpp"
#include "platform/x11/input/event_poster.hpp"
#include "platform/x11/keymap.hpp"
#include "platform/xkb/key_translator.hpp"

namespace tapdeck {
namespace {

std::filesystem::path currentExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    logger("platform")->warn("cannot find this program's path: {}", error.message());
    return "tapdeck";
  }
  return path;
}

}  // namespace

bool x11ServerReachable(const std::optional<std::string>& displayName) {
  return X11Display(displayName).openConnection().has_value();
}

Platform makeLinuxPlatform(const LinuxPlatformOptions& options) {
  const XdgPaths paths = XdgPaths::fromEnvironment();
  Platform platform;
  auto stores = makeXdgFileStores(paths);
  platform.defaults = std::move(stores.defaults);
  platform.secrets = std::move(stores.secrets);
  platform.loginItem = std::make_unique<AutostartLoginItem>(
      paths.configHome / "autostart" / "tapdeck.desktop", currentExecutable());
  // Every X11 part takes its connections from one display, so the server's loss is logged once.
  const X11Display x11(options.displayName);
  platform.accessibility = std::make_unique<X11AccessibilityTrust>(x11);
  platform.host = std::make_unique<LinuxHostInfo>("/etc/machine-info", TAPDECK_VERSION);
  // Without an X server there is no window list, hence no running application.
  platform.workspace =
      std::make_unique<LinuxWorkspace>(X11ClientList::open(x11), options.displayName);
  if (auto display = X11DisplayInfo::connect(x11)) {
    platform.display = std::move(display);
  } else {
    const auto bounds = FakeDisplayInfo::defaultBounds;
    logger("platform")
        ->warn("no X server answers; the main display is taken as {}x{}", bounds.width,
               bounds.height);
    platform.display = std::make_unique<FakeDisplayInfo>(bounds);
  }
  if (options.mainQueue != nullptr) {
    // One reader of the keymap for the key caps and for posting keys.
    auto keymaps = X11KeymapWatcher::create(x11, *options.mainQueue);
    if (keymaps->reach()) platform.keys = std::make_unique<XkbKeyTranslator>(keymaps);
    // Posts even to a server that comes up only later; until then input is refused.
    platform.input = std::make_unique<X11InputEventPoster>(x11, std::move(keymaps),
                                                           *options.mainQueue, *platform.defaults);
  }
  // Capture follows a server that comes up later; the encoder comes from src/app, which knows
  // whether this build has one.
  platform.capture = std::make_unique<X11ScreenCapture>(x11);
  platform.cursor = std::make_unique<X11CursorImageSource>(x11);
  // Without a queue to report to, or without an X server for the key caps, the fake parts
  // stand in: input is then only recorded, and the key caps are a US keyboard's.
  if (!platform.input) platform.input = std::make_unique<FakeInputEventPoster>();
  if (!platform.keys) platform.keys = std::make_unique<FakeKeyTranslator>();
  return platform;
}

}  // namespace tapdeck
