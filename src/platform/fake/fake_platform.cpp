/*
 * Builds a platform made of fakes, filling each service slot and keeping a typed pointer to the
 * object placed there. The services live on the heap, so returning the struct by value can move
 * their owners without changing where the typed pointers lead.
 */
#include "platform/fake/fake_platform.hpp"

#include <memory>

namespace tapdeck {
namespace {

// Keeps a typed pointer and hands ownership to the interface slot.
template <class Fake, class Interface, class... Args>
Fake* install(std::unique_ptr<Interface>& slot, Args&&... args) {
  auto fake = std::make_unique<Fake>(std::forward<Args>(args)...);
  // Taken before the move below, which leaves fake null.
  Fake* typed = fake.get();
  slot = std::move(fake);
  return typed;
}

}  // namespace

FakePlatform makeFakePlatform(std::shared_ptr<EventLog> eventLog) {
  FakePlatform fake;
  Platform& platform = fake.platform;
  fake.defaults = install<FakeUserDefaults>(platform.defaults);
  fake.secrets = install<FakeSecretStore>(platform.secrets);
  fake.loginItem = install<FakeLoginItem>(platform.loginItem);
  fake.accessibility = install<FakeAccessibilityTrust>(platform.accessibility, true);
  fake.host =
      install<FakeHostInfo>(platform.host, std::string("Fake Host"), std::string(TAPDECK_VERSION));
  fake.workspace = install<FakeWorkspace>(platform.workspace);
  fake.display = install<FakeDisplayInfo>(platform.display);
  // The log is copied here because the power actions further down move the last use out of the
  // parameter. A use added after that move would get a null log.
  fake.input = install<FakeInputEventPoster>(platform.input, eventLog);
  fake.keys = install<FakeKeyTranslator>(platform.keys);
  fake.capture = install<FakeScreenCapture>(platform.capture);
  fake.encoders = install<FakeVideoEncoderFactory>(platform.encoders);
  fake.cursor = install<FakeCursorImageSource>(platform.cursor);
  fake.power = install<FakeDesktopPowerActions>(platform.power, std::move(eventLog));
  fake.advertiser = install<FakeServiceAdvertiser>(platform.advertiser);
  return fake;
}

}  // namespace tapdeck
