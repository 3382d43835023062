#include "platform/linux/platform.hpp"

#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "platform/fake/fake_accessibility_trust.hpp"
#include "platform/fake/fake_display_info.hpp"
#include "platform/fake/fake_host_info.hpp"
#include "platform/fake/fake_input_event_poster.hpp"
#include "platform/fake/fake_key_translator.hpp"
#include "platform/fake/fake_login_item.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/fake/fake_workspace.hpp"
#include "platform/files/xdg_file_stores.hpp"
#include "platform/files/xdg_paths.hpp"

#if TAPDECK_HAVE_X11
#include "platform/x11/accessibility_trust.hpp"
#include "platform/x11/capture/cursor_image_source.hpp"
#include "platform/x11/capture/screen_capture.hpp"
#include "platform/x11/display.hpp"
#include "platform/x11/display_info.hpp"
#include "platform/x11/dpms.hpp"
#include "platform/x11/input/event_poster.hpp"
#include "platform/x11/keymap.hpp"
#include "platform/x11/window_list.hpp"
#include "platform/xkb/key_translator.hpp"
#endif
#if TAPDECK_HAVE_FREEDESKTOP
#include "platform/freedesktop/autostart_login_item.hpp"
#include "platform/freedesktop/host_info.hpp"
#include "platform/freedesktop/input_help.hpp"
#include "platform/freedesktop/logind_power_actions.hpp"
#include "platform/freedesktop/workspace.hpp"
#endif
#if TAPDECK_HAVE_AVAHI
#include "platform/avahi/avahi_service_advertiser.hpp"
#endif
#if TAPDECK_HAVE_AVCODEC
#include "platform/avcodec/avcodec_video_encoder.hpp"
#endif

namespace tapdeck {
namespace {

[[maybe_unused]] std::filesystem::path currentExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    logger("platform")->warn("cannot find this program's path: {}", error.message());
    return "tapdeck";
  }
  return path;
}

#if TAPDECK_HAVE_FREEDESKTOP
// Logind's power actions and the display power they blank the display with, which must
// outlive them: declared first, it goes last.
class SessionPowerActions final : public DesktopPowerActions {
 public:
  SessionPowerActions(std::unique_ptr<DisplayPower> display, SerialQueue* mainQueue)
      : display_(std::move(display)), logind_(options(mainQueue, display_.get())) {}

  void perform(DesktopPowerAction action) override { logind_.perform(action); }

 private:
  static LogindPowerActions::Options options(SerialQueue* mainQueue, DisplayPower* display) {
    LogindPowerActions::Options options;
    options.mainQueue = mainQueue;
    options.display = display;
    return options;
  }

  const std::unique_ptr<DisplayPower> display_;
  LogindPowerActions logind_;
};
#endif

}  // namespace

bool x11ServerReachable([[maybe_unused]] const std::optional<std::string>& displayName) {
#if TAPDECK_HAVE_X11
  return X11Display(displayName).openConnection().has_value();
#else
  return false;
#endif
}

// Each technology fills what it can; a fake part stands in where this build or this session
// has none, except for the screen, which is then unavailable rather than faked.
Platform makeLinuxPlatform(const LinuxPlatformOptions& options) {
  const XdgPaths paths = XdgPaths::fromEnvironment();
  Platform platform;
  auto stores = makeXdgFileStores(paths);
  platform.defaults = std::move(stores.defaults);
  platform.secrets = std::move(stores.secrets);
  std::unique_ptr<DisplayPower> displayPower;
  std::unique_ptr<WindowList> windows;

#if TAPDECK_HAVE_X11
  // Every X11 part takes its connections from one display, so the server's loss is logged once.
  const X11Display x11(options.displayName);
  std::function<void()> openHelp;
#if TAPDECK_HAVE_FREEDESKTOP
  openHelp = &openInputHelp;
#endif
  platform.accessibility =
      std::make_unique<X11AccessibilityTrust>(x11, std::nullopt, std::move(openHelp));
  // Without an X server there is no window list, hence no running application.
  windows = X11WindowList::open(x11);
  if (auto display = X11DisplayInfo::connect(x11)) {
    platform.display = std::move(display);
  } else {
    const auto bounds = FakeDisplayInfo::defaultBounds;
    logger("platform")
        ->warn("no X server answers; the main display is taken as {}x{}", bounds.width,
               bounds.height);
  }
  if (options.mainQueue != nullptr) {
    // One reader of the keymap for the key caps and for posting keys.
    auto keymaps = X11KeymapWatcher::create(x11, *options.mainQueue);
    if (keymaps->reach()) platform.keys = std::make_unique<XkbKeyTranslator>(keymaps);
    // Posts even to a server that comes up only later; until then input is refused.
    platform.input = std::make_unique<X11InputEventPoster>(x11, std::move(keymaps),
                                                           *options.mainQueue, *platform.defaults);
  }
  // Capture follows a server that comes up later.
  platform.capture = std::make_unique<X11ScreenCapture>(x11);
  platform.cursor = std::make_unique<X11CursorImageSource>(x11);
  displayPower = std::make_unique<X11Dpms>(x11);
#else
  logger("platform")->info("this build has no display server parts: no input, no screen");
#endif

#if TAPDECK_HAVE_FREEDESKTOP
  platform.loginItem = std::make_unique<AutostartLoginItem>(
      paths.configHome / "autostart" / "tapdeck.desktop", currentExecutable());
  platform.host = std::make_unique<LinuxHostInfo>("/etc/machine-info", TAPDECK_VERSION);
  platform.workspace = std::make_unique<LinuxWorkspace>(std::move(windows), options.displayName);
  platform.power =
      std::make_unique<SessionPowerActions>(std::move(displayPower), options.mainQueue);
#endif

#if TAPDECK_HAVE_AVAHI
  platform.advertiser = std::make_unique<AvahiServiceAdvertiser>();
#else
  platform.advertiser = std::make_unique<FakeServiceAdvertiser>();
#endif
#if TAPDECK_HAVE_AVCODEC
  platform.encoders = std::make_unique<AvcodecVideoEncoderFactory>();
#endif

  // Stand-ins: input is then only recorded, the key caps are a US keyboard's, the display
  // has the fake's bounds, and the desktop lists no application.
  if (!platform.accessibility)
    platform.accessibility = std::make_unique<FakeAccessibilityTrust>(false);
  if (!platform.display) platform.display = std::make_unique<FakeDisplayInfo>();
  if (!platform.input) platform.input = std::make_unique<FakeInputEventPoster>();
  if (!platform.keys) platform.keys = std::make_unique<FakeKeyTranslator>();
  if (!platform.loginItem) platform.loginItem = std::make_unique<FakeLoginItem>();
  if (!platform.host) {
    platform.host = std::make_unique<FakeHostInfo>(std::nullopt, std::string(TAPDECK_VERSION));
  }
  if (!platform.workspace) platform.workspace = std::make_unique<FakeWorkspace>();
  return platform;
}

}  // namespace tapdeck
