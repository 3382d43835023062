// Publishes through a real avahi-daemon that serves the loopback interface only, on a private
// system bus (scripts/avahi-lo), and checks the result by browsing with avahi-browse.

#include "platform/avahi/avahi_service_advertiser.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"

namespace tapdeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string serviceType = "_quorvanevorel._tcp";
const fs::path avahiLo = TAPDECK_AVAHI_LO;

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Ran {
  int status = -1;
  std::string output;
};

Ran run(const std::string& command) {
  Ran ran;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) ran.output.append(buffer, n);
    ran.status = pclose(pipe);
  }
  return ran;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// Undoes avahi-browse's label escaping: "\032" is a decimal byte, "\." a literal character.
std::string unescapeLabel(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(text[i + 1]) &&
        std::isdigit(text[i + 2]) && std::isdigit(text[i + 3])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Browsed {
  bool resolved = false;
  int port = 0;
  std::map<std::string, std::string> txt;
  size_t txtItems = 0;
};
using Browse = std::map<std::string, Browsed>;  // by instance name

// One resolving browse of the service type; none when avahi-browse did not finish (it can
// wait forever on a resolver for a service that vanished during the browse).
std::optional<Browse> browse() {
  const Ran ran = run("timeout 5 avahi-browse -rpt " + serviceType + " 2>/dev/null");
  if (ran.status != 0) return std::nullopt;
  Browse found;
  for (const auto& line : split(ran.output, '\n')) {
    // +|-;interface;protocol;name;type;domain
    // =;interface;protocol;name;type;domain;host;address;port;"k=v" "k=v"
    const auto fields = split(line, ';');
    if (fields.size() < 6 || fields[4] != serviceType) continue;
    const std::string name = unescapeLabel(fields[3]);
    if (fields[0] == "+") found[name];
    if (fields[0] == "-") found.erase(name);
    if (fields[0] != "=" || fields.size() < 10) continue;
    Browsed& entry = found[name];
    entry = Browsed{true, std::stoi(fields[8]), {}, 0};
    std::string txt = fields[9];
    for (size_t i = 10; i < fields.size(); ++i) txt += ";" + fields[i];
    for (size_t open = txt.find('"'); open != std::string::npos;) {
      const size_t close = txt.find('"', open + 1);
      if (close == std::string::npos) break;
      const std::string item = txt.substr(open + 1, close - open - 1);
      const size_t equals = item.find('=');
      entry.txt[item.substr(0, equals)] =
          equals == std::string::npos ? "" : item.substr(equals + 1);
      ++entry.txtItems;
      open = txt.find('"', close + 1);
    }
  }
  return found;
}

bool listed(const Browse& found, const std::string& name) { return found.count(name) > 0; }
bool resolved(const Browse& found, const std::string& name) {
  const auto it = found.find(name);
  return it != found.end() && it->second.resolved;
}

// Browses until check(result) holds, for up to 20 s; returns the last complete result.
template <class Check>
Browse browseUntil(Check check) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::optional<Browse> last;
  for (;;) {
    if (auto result = browse()) {
      last = std::move(result);
      if (check(*last)) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    usleep(200'000);
  }
  if (!last) ADD_FAILURE() << "avahi-browse never finished";
  return last.value_or(Browse{});
}

// Runs what the advertiser's thread posts to queue, until done() holds or the real-time
// timeout passes; returns done().
template <class Done>
bool pumpUntil(ManualQueue& queue, Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    queue.runUntilIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(5'000);
  }
}

// What reached the handlers, in order.
struct Reports {
  std::vector<std::string> failures;
  std::vector<std::string> established;

  ServiceAdvertiser::Handlers handlers() {
    return {[this](const std::string& text) { failures.push_back(text); },
            [this](const std::string& name) { established.push_back(name); }};
  }
};

class AvahiServiceAdvertiserTest : public ::testing::Test {
 protected:
  // libdbus reads the system bus address once per process, so every test of this process
  // uses the same private bus path; each test starts and stops the daemons behind it.
  static void SetUpTestSuite() {
    if (!onPath("avahi-daemon") || !onPath("dbus-daemon") || !onPath("avahi-browse")) return;
    char pattern[] = "/tmp/tapdeck-avahi-XXXXXX";
    if (!mkdtemp(pattern)) return;
    directory() = pattern;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + directory() + "/bus").c_str(), 1);
  }

  static void TearDownTestSuite() {
    if (directory().empty()) return;
    fs::remove_all(directory());
    directory().clear();
  }

  static std::string& directory() {
    static std::string path;
    return path;
  }

  void SetUp() override {
    if (directory().empty()) {
      GTEST_SKIP() << "avahi-daemon, dbus-daemon or avahi-browse is not installed";
    }
  }

  void TearDown() override {
    if (!directory().empty()) stopDaemons();
  }

  void startDaemons() {
    // With this process as owner: should it be killed, the daemons go too.
    const Ran started = script("start " + directory() + " " + std::to_string(getpid()));
    ASSERT_EQ(started.status, 0) << started.output;
  }

  void stopDaemons() { script("stop " + directory()); }

  // Bounded, so that a stuck daemon fails the test instead of hanging it.
  static Ran script(const std::string& arguments) {
    return run("timeout 60 " + avahiLo.string() + " " + arguments + " 2>&1");
  }

  // Stops avahi-daemon alone (ours, by its pid file), leaving the bus up.
  void killAvahi() {
    std::ifstream pidFile(directory() + "/avahi.pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const fs::path proc = "/proc/" + std::to_string(pid) + "/status";
    for (int i = 0; i < 100; ++i) {
      std::ifstream status(proc);
      std::string text((std::istreambuf_iterator<char>(status)), {});
      if (!status || text.find("State:\tZ") != std::string::npos) return;
      usleep(50'000);
    }
    FAIL() << "avahi-daemon did not stop";
  }

  // Names are unique per process: concurrent test processes share the loopback link.
  static ServiceDescription describe(const std::string& label, std::uint16_t port) {
    return ServiceDescription{"Tapdeck " + label + " " + std::to_string(getpid()),
                              serviceType,
                              port,
                              {{"id", "host-" + std::to_string(getpid())}, {"v", "2"}},
                              true};
  }

  VirtualClock clock;  // the advertiser keeps no time on the queue
  ManualQueue queue{clock};

  template <class Done>
  bool pumpUntil(Done done, std::chrono::milliseconds timeout = 10s) {
    return tapdeck::pumpUntil(queue, done, timeout);
  }
  void pumpFor(std::chrono::milliseconds period) {
    tapdeck::pumpUntil(
        queue, [] { return false; }, period);
  }
  // Waits, without running anything, until some report waits in the queue.
  bool reportPending() {
    for (int i = 0; i < 500 && clock.pendingCount() == 0; ++i) usleep(10'000);
    return clock.pendingCount() > 0;
  }
};

TEST_F(AvahiServiceAdvertiserTest, PublishesReplacesAndWithdraws) {
  startDaemons();
  Reports reports;
  AvahiServiceAdvertiser advertiser;
  const ServiceDescription first = describe("Desk", 47811);
  advertiser.publish(first, queue, reports.handlers());
  ASSERT_TRUE(pumpUntil([&] { return !reports.established.empty(); }));
  EXPECT_EQ(reports.established.front(), first.name);

  auto seen = browseUntil([&](const Browse& found) { return resolved(found, first.name); });
  ASSERT_TRUE(resolved(seen, first.name));
  const Browsed& entry = seen.at(first.name);
  EXPECT_EQ(entry.port, first.port);
  EXPECT_EQ(entry.txtItems, first.txt.size());
  for (const auto& [key, value] : first.txt)
    EXPECT_EQ(entry.txt.count(key) ? entry.txt.at(key) : "(absent)", value) << key;

  // A new publication takes the place of the old one.
  const ServiceDescription second = describe("Renamed", 47812);
  advertiser.publish(second, queue, reports.handlers());
  ASSERT_TRUE(pumpUntil([&] { return reports.established.size() == 2; }));
  seen = browseUntil([&](const Browse& found) {
    return resolved(found, second.name) && !listed(found, first.name);
  });
  ASSERT_TRUE(resolved(seen, second.name));
  EXPECT_EQ(seen.at(second.name).port, second.port);
  EXPECT_FALSE(listed(seen, first.name));

  advertiser.withdraw();
  seen = browseUntil([&](const Browse& found) { return !listed(found, second.name); });
  EXPECT_FALSE(listed(seen, second.name));
  EXPECT_TRUE(reports.failures.empty()) << reports.failures.front();
}

TEST_F(AvahiServiceAdvertiserTest, NameConflictTakesAnAlternativeName) {
  startDaemons();
  // Same name, different port: the records differ, so the second is a real conflict.
  const ServiceDescription service = describe("Twin", 47813);
  ServiceDescription rival = service;
  rival.port = 47817;
  Reports firstReports;
  Reports secondReports;
  AvahiServiceAdvertiser first;
  first.publish(service, queue, firstReports.handlers());
  ASSERT_TRUE(pumpUntil([&] { return !firstReports.established.empty(); }));

  std::string alternative;
  {
    AvahiServiceAdvertiser second;
    second.publish(rival, queue, secondReports.handlers());
    ASSERT_TRUE(pumpUntil([&] { return !secondReports.established.empty(); }));
    alternative = secondReports.established.front();
    EXPECT_NE(alternative, service.name);
    EXPECT_EQ(alternative.rfind(service.name, 0), 0u) << alternative;

    const Browse seen = browseUntil([&](const Browse& found) {
      return resolved(found, service.name) && resolved(found, alternative);
    });
    ASSERT_TRUE(resolved(seen, alternative));
    EXPECT_EQ(seen.at(alternative).port, rival.port);
    ASSERT_TRUE(resolved(seen, service.name));
    EXPECT_EQ(seen.at(service.name).port, service.port);
  }

  // Destroying an advertiser takes its service away and leaves the other alone.
  const Browse seen = browseUntil([&](const Browse& found) { return !listed(found, alternative); });
  EXPECT_FALSE(listed(seen, alternative));
  EXPECT_TRUE(listed(seen, service.name));
  EXPECT_TRUE(firstReports.failures.empty());
  EXPECT_TRUE(secondReports.failures.empty());
}

TEST_F(AvahiServiceAdvertiserTest, FailsWithoutDaemonThenPublishesWhenItAppears) {
  Reports reports;
  AvahiServiceAdvertiser advertiser(seconds(0.1));
  const ServiceDescription service = describe("Early", 47814);
  advertiser.publish(service, queue, reports.handlers());
  ASSERT_TRUE(pumpUntil([&] { return !reports.failures.empty(); }));
  EXPECT_FALSE(reports.failures.front().empty());

  // Retrying many times over reports the lasting outage only once.
  pumpFor(600ms);
  EXPECT_EQ(reports.failures.size(), 1u);
  EXPECT_TRUE(reports.established.empty());

  startDaemons();
  ASSERT_TRUE(pumpUntil([&] { return !reports.established.empty(); }, 15s));
  EXPECT_EQ(reports.established.front(), service.name);
  const Browse seen =
      browseUntil([&](const Browse& found) { return resolved(found, service.name); });
  EXPECT_TRUE(resolved(seen, service.name));
  EXPECT_EQ(reports.failures.size(), 1u);
}

TEST_F(AvahiServiceAdvertiserTest, DaemonLossIsReportedOnceAndPublicationResumes) {
  startDaemons();
  Reports reports;
  AvahiServiceAdvertiser advertiser(seconds(0.1));
  const ServiceDescription service = describe("Steady", 47815);
  advertiser.publish(service, queue, reports.handlers());
  ASSERT_TRUE(pumpUntil([&] { return reports.established.size() == 1; }));

  killAvahi();
  ASSERT_TRUE(pumpUntil([&] { return !reports.failures.empty(); }));
  EXPECT_FALSE(reports.failures.front().empty());

  // The bus stays up: the advertiser waits for the daemon and registers again by itself.
  pumpFor(500ms);
  startDaemons();
  ASSERT_TRUE(pumpUntil([&] { return reports.established.size() == 2; }, 15s));
  EXPECT_EQ(reports.established.back(), service.name);
  EXPECT_EQ(reports.failures.size(), 1u);
  const Browse seen =
      browseUntil([&](const Browse& found) { return resolved(found, service.name); });
  EXPECT_TRUE(resolved(seen, service.name));
}

TEST_F(AvahiServiceAdvertiserTest, ReportsOfWithdrawnOrDestroyedPublicationsAreDropped) {
  // No daemon: every publication fails at once, and the report waits in the queue.
  Reports reports;
  auto advertiser = std::make_unique<AvahiServiceAdvertiser>(seconds(0.1));
  advertiser->publish(describe("Gone", 47816), queue, reports.handlers());
  ASSERT_TRUE(reportPending());
  advertiser->withdraw();
  pumpFor(300ms);
  EXPECT_TRUE(reports.failures.empty());

  advertiser->publish(describe("Gone", 47816), queue, reports.handlers());
  ASSERT_TRUE(reportPending());
  advertiser.reset();
  pumpFor(300ms);
  EXPECT_TRUE(reports.failures.empty());
}

}  // namespace
}  // namespace tapdeck
