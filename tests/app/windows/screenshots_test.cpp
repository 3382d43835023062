// The pictures of the README: the menu window while waiting and with two phones connected, the
// welcome window and the pairing alert, rendered with real fonts. Each must show something (not
// one flat colour); with TAPDECK_SCREENSHOT_DIR set, scripts/screenshots keeps them as PNG files.
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <cstdlib>
#include <set>
#include <string>

#include "app/app_model_fixture.hpp"
#include "app/windows/menu_window.hpp"
#include "app/windows/pairing_alert.hpp"
#include "app/windows/welcome_window.hpp"

namespace tapdeck {
namespace {

class Screenshots : public testing::AppModelTest {
 protected:
  // The widget as it would be on screen; it must hold more than a handful of colours.
  void render(QWidget& widget, const std::string& name) {
    widget.adjustSize();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8u) << name << " looks empty";
    if (const char* directory = std::getenv("TAPDECK_SCREENSHOT_DIR")) {
      EXPECT_TRUE(image.save(QString::fromStdString(std::string(directory) + "/" + name)));
    }
  }

  void pairPhone(const std::string& name) {
    model().serverDidPair(server(), name + "-id", name, Key256{});
  }
};

TEST_F(Screenshots, MenuWindowWhileWaiting) {
  startModel();
  MenuWindow menu(model(), {});
  render(menu, "menu-waiting.png");
}

TEST_F(Screenshots, MenuWindowWithTwoPhonesConnected) {
  startModel();
  pairPhone("Anna’s iPhone");
  pairPhone("Ben’s iPhone");
  testing::TestPeer anna("Anna’s iPhone");
  testing::TestPeer ben("Ben’s iPhone");
  connect(anna);
  connect(ben);
  MenuWindow menu(model(), {});
  render(menu, "menu-two-phones.png");
}

TEST_F(Screenshots, WelcomeWindow) {
  startModel();
  WelcomeWindow welcome(model(), true, {});
  render(welcome, "welcome.png");
}

TEST_F(Screenshots, PairingAlert) {
  PairingAlert alert(clock_);
  PairingRequest request(Uuid::random(), "Anna’s iPhone", "123456", [](bool) {});
  alert.present(request, [](bool) {});
  ASSERT_NE(alert.dialog(), nullptr);
  render(*alert.dialog(), "pairing-alert.png");
  alert.dismiss();
}

}  // namespace
}  // namespace tapdeck
