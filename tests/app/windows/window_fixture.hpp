#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "app/app_model_fixture.hpp"
#include "support/test_phone.hpp"

namespace tapdeck::testing {

// The model of the app tests (fake platform, virtual time, the real server on in-memory
// connections), with lookups into the window a test built on it.
class WindowTest : public AppModelTest {
 protected:
  // The one descendant of window named name; fails the test when there is none.
  template <class Widget>
  static Widget& child(const QWidget& window, const char* name) {
    auto* found = window.findChild<Widget*>(QString::fromLatin1(name));
    if (!found) {
      ADD_FAILURE() << "no " << name;
      throw std::runtime_error(name);
    }
    return *found;
  }
  template <class Widget>
  static QList<Widget*> children(const QWidget& window, const char* name) {
    return window.findChildren<Widget*>(QString::fromLatin1(name));
  }

  // A paired phone resuming its session on a new in-memory connection; established once the
  // clock has run.
  std::shared_ptr<TestPhone> resumingPhone(const std::string& deviceID, const std::string& name,
                                           const Key256& secret) {
    auto phone =
        TestPhone::connect(listeners_->latest()->connect(phoneQueue_),
                           {deviceID, name, ClientHandshake::Resume{server().macID(), secret}});
    EXPECT_TRUE(phone) << "the listener refused the connection";
    return phone;
  }
  // Stores a pairing for the phone, as an approved pairing would.
  Key256 pair(const std::string& deviceID, const std::string& name) {
    Key256 secret;
    secret.mutableBytes()[0] = static_cast<std::uint8_t>(++pairings_);
    model().serverDidPair(server(), deviceID, name, secret);
    return secret;
  }

 private:
  int pairings_ = 0;
};

}  // namespace tapdeck::testing
