#pragma once

#include <memory>

#include "platform/accessibility_trust.hpp"
#include "platform/cursor_image.hpp"
#include "platform/desktop_power_actions.hpp"
#include "platform/display_info.hpp"
#include "platform/host_info.hpp"
#include "platform/input_events.hpp"
#include "platform/key_translator.hpp"
#include "platform/login_item.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_store.hpp"
#include "platform/service_advertiser.hpp"
#include "platform/user_defaults.hpp"
#include "platform/video_encoder.hpp"
#include "platform/workspace.hpp"

namespace tapdeck {

// Every operating-system service the host uses, owned in one place. A backend's factory
// fills all members (the screen's and the power actions where it can); only src/app and
// tests choose a backend, and nothing else asks which one it got.
struct Platform {
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<SecretStore> secrets;
  std::unique_ptr<LoginItem> loginItem;
  std::unique_ptr<AccessibilityTrust> accessibility;
  std::unique_ptr<HostInfo> host;
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<DisplayInfo> display;
  std::unique_ptr<InputEventPoster> input;
  std::unique_ptr<KeyTranslator> keys;
  // Screen streaming. A backend that cannot stream yet leaves these empty, and the host then
  // answers every request for the screen as unavailable.
  std::unique_ptr<ScreenCapture> capture;
  std::unique_ptr<VideoEncoderFactory> encoders;
  std::unique_ptr<CursorImageSource> cursor;
  // Lock, sleep, restart and the like; a backend without them leaves this empty, and the
  // host then only logs what a phone asked for.
  std::unique_ptr<DesktopPowerActions> power;
  // Publishes the host on the local network.
  std::unique_ptr<ServiceAdvertiser> advertiser;
};

}  // namespace tapdeck
