#pragma once

#include "platform/fake/fake_accessibility_trust.hpp"
#include "platform/fake/fake_cursor_image_source.hpp"
#include "platform/fake/fake_desktop_power_actions.hpp"
#include "platform/fake/fake_display_info.hpp"
#include "platform/fake/fake_host_info.hpp"
#include "platform/fake/fake_input_event_poster.hpp"
#include "platform/fake/fake_key_translator.hpp"
#include "platform/fake/fake_login_item.hpp"
#include "platform/fake/fake_screen_capture.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_service_advertiser.hpp"
#include "platform/fake/fake_user_defaults.hpp"
#include "platform/fake/fake_video_encoder.hpp"
#include "platform/fake/fake_workspace.hpp"
#include "platform/platform.hpp"

namespace tapdeck {

// The fake backend: platform owns every service, the typed pointers let a test reach
// into them. The pointers stay valid as long as platform's members are not replaced.
struct FakePlatform {
  Platform platform;
  FakeUserDefaults* defaults = nullptr;
  FakeSecretStore* secrets = nullptr;
  FakeLoginItem* loginItem = nullptr;
  FakeAccessibilityTrust* accessibility = nullptr;
  FakeHostInfo* host = nullptr;
  FakeWorkspace* workspace = nullptr;
  FakeDisplayInfo* display = nullptr;
  FakeInputEventPoster* input = nullptr;
  FakeKeyTranslator* keys = nullptr;
  FakeScreenCapture* capture = nullptr;
  FakeVideoEncoderFactory* encoders = nullptr;
  FakeCursorImageSource* cursor = nullptr;
  FakeDesktopPowerActions* power = nullptr;
  FakeServiceAdvertiser* advertiser = nullptr;
};

// Trusted, login item off, computer name "Fake Host", this build's version, a display of
// FakeDisplayInfo::defaultBounds, empty stores and workspace, a recording input poster, the
// US keyboard layout, a capture of one 1920 x 1080 display whose frames and encoder output the
// test releases, no cursor picture, recording power actions and an advertiser that publishes
// nothing. With an event log, the input poster and the power actions write what they do to it.
FakePlatform makeFakePlatform(std::shared_ptr<EventLog> eventLog = nullptr);

}  // namespace tapdeck
