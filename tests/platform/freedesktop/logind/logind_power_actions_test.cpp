// The linux power actions against python3-dbusmock's logind (and mock session managers) on a
// private bus that stands in for both the system and the session bus. Never the real system
// bus: the fixture aborts rather than construct the backend without its private address.

#include "platform/freedesktop/logind_power_actions.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "support/child_process.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// The check below and the mocks have to use the same interpreter, since python3-dbusmock may be
// installed for one Python and not for another.
const char* const python = "/usr/bin/python3";

bool dbusmockAvailable() {
  return access(python, X_OK) == 0 && access("/usr/bin/dbus-daemon", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A dbus-daemon of the test's own, ended by its pid.
struct PrivateBus {
  std::string address;
  pid_t pid = 0;

  // Runs dbus-daemon, which prints its address and then its pid on standard output and goes on in
  // the background. The two reads rely on that order.
  static PrivateBus start() {
    PrivateBus bus;
    FILE* pipe =
        popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 --nosyslog", "r");
    if (pipe == nullptr) return bus;
    char line[1024];
    if (fgets(line, sizeof line, pipe) != nullptr) {
      bus.address = line;
      while (!bus.address.empty() && bus.address.back() == '\n') bus.address.pop_back();
    }
    if (fgets(line, sizeof line, pipe) != nullptr) bus.pid = std::atoi(line);
    // Waits for the foreground process only. The forked daemon lives on and has to be ended
    // through its pid.
    pclose(pipe);
    return bus;
  }
  void stop() {
    // kill() with pid 0 would signal the whole process group of the test, so an unset pid is
    // skipped, and clearing it makes a second stop() do nothing.
    if (pid > 0) kill(pid, SIGTERM);
    pid = 0;
  }
};

class LogindPowerActionsTest : public ::testing::Test {
 protected:
  // Order matters: the bus gives the address for the environment and the probe, and startMock
  // needs the probe to see when the mock has its name.
  void SetUp() override {
    if (!dbusmockAvailable()) {
      GTEST_SKIP() << "needs /usr/bin/python3 -m dbusmock (python3-dbusmock) and dbus-daemon";
    }
    bus_ = PrivateBus::start();
    ASSERT_FALSE(bus_.address.empty()) << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.c_str(), 1);
    setenv("XDG_SESSION_ID", "c1", 1);
    GError* error = nullptr;
    // A connection of the fixture's own, not the shared one that GLib hands out per process. The
    // message bus flag makes it register with the bus, which the bus requires before other calls.
    probe_ = g_dbus_connection_new_for_address_sync(
        bus_.address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The streamed text is evaluated only on failure, so error is not dereferenced while it is
    // null.
    ASSERT_NE(probe_, nullptr) << error->message;
    logind_ = startMock({"--system", "--template", "logind"}, "org.freedesktop.login1", logindLog);
  }

  void TearDown() override {
    // GoogleTest calls TearDown after a skipped or failed SetUp too, so the pointers may be null
    // here. A mock stopped by SIGSTOP would not act on an ordinary signal such as SIGTERM until it
    // is continued.
    if (logind_) kill(logind_->pid(), SIGCONT);
    mocks_.clear();
    logind_ = nullptr;
    if (probe_ != nullptr) g_object_unref(probe_);
    bus_.stop();
  }

  std::unique_ptr<LogindPowerActions> makeActions(std::chrono::milliseconds timeout = 10s,
                                                  DisplayPower* display = nullptr) {
    // Never the machine's own bus.
    const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (system == nullptr || system != bus_.address) std::abort();
    return std::make_unique<LogindPowerActions>(LogindPowerActions::Options{
        .mainQueue = &queue_,
        .display = display,
        .timeout = timeout,
        .onOutcome = [this](const LogindPowerActions::Outcome& o) { outcomes_.push_back(o); }});
  }

  // dbusmock with arguments, logging its calls to log; returns once it owns busName.
  ChildProcess* startMock(std::vector<std::string> arguments, const std::string& busName,
                          const fs::path& log) {
    arguments.insert(arguments.begin(), {"-m", "dbusmock"});
    arguments.insert(arguments.end(), {"-l", log.string()});
    mocks_.push_back(std::make_unique<ChildProcess>(
        python, arguments,
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address},
                                           {"DBUS_SESSION_BUS_ADDRESS", bus_.address}}));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!hasOwner(busName)) {
      if (std::chrono::steady_clock::now() > deadline) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the pointer is returned regardless.
        ADD_FAILURE() << busName
                      << " never appeared: " << mocks_.back()->output(ChildProcess::Stream::err);
        break;
      }
      usleep(20'000);
    }
    // Stays valid when mocks_ grows, because the vector moves the unique_ptr and not the process
    // object.
    return mocks_.back().get();
  }

  bool hasOwner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        probe_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    // g_variant_get writes a gboolean, which is an int and would overrun a C++ bool.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  // A call to a mock's control interface (org.freedesktop.DBus.Mock).
  void mockCall(const char* busName, const char* path, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    // Takes over the floating reference of arguments, so callers pass a fresh g_variant_new() and
    // release nothing.
    GVariant* reply = g_dbus_connection_call_sync(
        probe_, busName, path, "org.freedesktop.DBus.Mock", method, arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << method << ": " << error->message;
    g_variant_unref(reply);
  }

  // Runs the main queue until count outcomes arrived (bounded by a real-time limit, since the
  // answers come from other processes).
  bool waitForOutcomes(size_t count, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      queue_.runUntilIdle();
      // Checked before the deadline, so an outcome that arrives in the last round still counts.
      // More than count may have arrived.
      if (outcomes_.size() >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      usleep(5'000);
    }
  }

  // Declaration order matters: logindLog is built from directory_, and queue_ from clock_.
  testing::TemporaryDirectory directory_;
  const fs::path logindLog = directory_.path() / "logind.log";
  VirtualClock clock_;
  ManualQueue queue_{clock_};
  std::vector<LogindPowerActions::Outcome> outcomes_;
  PrivateBus bus_;
  GDBusConnection* probe_ = nullptr;
  std::vector<std::unique_ptr<ChildProcess>> mocks_;
  ChildProcess* logind_ = nullptr;
};

TEST_F(LogindPowerActionsTest, EachActionMakesItsLogindCall) {
  struct Case {
    DesktopPowerAction action;
    const char* call;  // as the mock logs it
  };
  // False is logind's interactive argument: the call must not ask the user for authorization. c1
  // is the session id that SetUp puts in the environment.
  const Case cases[] = {
      {DesktopPowerAction::lock, "LockSession \"c1\""},
      {DesktopPowerAction::sleep, "Suspend False"},
      {DesktopPowerAction::restart, "Reboot False"},
      {DesktopPowerAction::shutDown, "PowerOff False"},
      // No session manager on the session bus: logind ends the session.
      {DesktopPowerAction::logOut, "TerminateSession \"c1\""},
  };
  auto actions = makeActions();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.action)));
    const size_t before = outcomes_.size();
    actions->perform(c.action);
    ASSERT_TRUE(waitForOutcomes(before + 1));
    EXPECT_EQ(outcomes_.back().action, c.action);
    EXPECT_EQ(outcomes_.back().failure, "");
    // The log collects the calls of all cases so far, which works because every expected text is
    // different.
    const std::string log = readFile(logindLog);
    EXPECT_NE(log.find(c.call), std::string::npos) << log;
  }
}

TEST_F(LogindPowerActionsTest, LogOutAsksTheDesktopsSessionManager) {
  struct Case {
    const char* name;
    const char* path;
    const char* interface;
    const char* method;
    const char* signature;
    const char* call;  // as the mock logs it
  };
  // The signature gives the argument types of the mocked method: u is one unsigned integer, iii
  // three integers and bb two booleans. Bus name, path and interface are spelled out for each
  // desktop because they do not follow from one another, as org.kde.ksmserver and
  // org.kde.KSMServerInterface show.
  const Case cases[] = {
      {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
       "Logout", "u", "Logout 1"},
      {"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout", "", "logout"},
      {"org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface", "logout", "iii",
       "logout 0 0 0"},
      {"org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager", "Logout",
       "bb", "Logout False True"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path log = directory_.path() / (std::string(c.name) + ".log");
    ChildProcess* manager = startMock({"--session", c.name, c.path, c.interface}, c.name, log);
    // The mock offers no logout method until this adds one. It has no result and no code, so a
    // call is only logged.
    mockCall(c.name, c.path, "AddMethod",
             g_variant_new("(sssss)", c.interface, c.method, c.signature, "", ""));
    auto actions = makeActions();
    const size_t before = outcomes_.size();
    actions->perform(DesktopPowerAction::logOut);
    ASSERT_TRUE(waitForOutcomes(before + 1));
    EXPECT_EQ(outcomes_.back().failure, "");
    const std::string called = readFile(log);
    EXPECT_NE(called.find(c.call), std::string::npos) << called;
    EXPECT_EQ(readFile(logindLog).find("TerminateSession"), std::string::npos);
    // The next desktop's manager alone on the bus.
    actions.reset();
    // The bus drops the name only when it sees the connection close, so the loop waits for that.
    // Otherwise the next case could still find this manager.
    kill(manager->pid(), SIGKILL);
    while (hasOwner(c.name)) usleep(10'000);
  }
}

TEST_F(LogindPowerActionsTest, WithoutXdgSessionIdTheSessionOfOurPidIsLocked) {
  unsetenv("XDG_SESSION_ID");
  mockCall("org.freedesktop.login1", "/org/freedesktop/login1", "AddSession",
           g_variant_new("(ssusb)", "c2", "seat0", 1000u, "someone", TRUE));
  // Answers with session c2 for any pid. The log shows which pid was asked for, and c2 in the
  // LockSession call, where SetUp had set c1, shows that the answer was used.
  mockCall("org.freedesktop.login1", "/org/freedesktop/login1", "AddMethod",
           g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
                         "ret = '/org/freedesktop/login1/session/c2'"));
  auto actions = makeActions();
  actions->perform(DesktopPowerAction::lock);
  ASSERT_TRUE(waitForOutcomes(1));
  EXPECT_EQ(outcomes_[0].failure, "");
  const std::string log = readFile(logindLog);
  EXPECT_NE(log.find("GetSessionByPID " + std::to_string(getpid())), std::string::npos) << log;
  EXPECT_NE(log.find("LockSession \"c2\""), std::string::npos) << log;
}

TEST_F(LogindPowerActionsTest, ALogindThatDoesNotAnswerIsLoggedAndBlocksNothing) {
  struct Case {
    const char* what;
    int signal;             // sent to the mock logind
    const char* errorName;  // in the failure
  };
  // A stopped process keeps its bus name, so calls to it wait until the timeout. A killed one
  // loses the name, and the bus itself answers with ServiceUnknown. The order matters: SIGKILL
  // also ends a stopped process, but a dead one could no longer be stopped.
  const Case cases[] = {
      {"stopped", SIGSTOP, "Timeout was reached"},
      {"gone", SIGKILL, "org.freedesktop.DBus.Error.ServiceUnknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kill(logind_->pid(), c.signal);
    if (c.signal == SIGKILL) {
      while (hasOwner("org.freedesktop.login1")) usleep(10'000);
    }
    auto actions = makeActions(300ms);
    outcomes_.clear();
    actions->perform(DesktopPowerAction::restart);
    actions->perform(DesktopPowerAction::sleep);
    // perform() only hands the action on.
    queue_.runUntilIdle();
    // Not checked for the killed mock, whose error may come back at once.
    if (c.signal == SIGSTOP) {
      EXPECT_TRUE(outcomes_.empty());
    }
    ASSERT_TRUE(waitForOutcomes(2));
    // waitForOutcomes accepts more than it was asked for, so the exact count is checked here.
    ASSERT_EQ(outcomes_.size(), 2u);
    EXPECT_EQ(outcomes_[0].action, DesktopPowerAction::restart);
    EXPECT_NE(outcomes_[0].failure.find("Reboot: "), std::string::npos) << outcomes_[0].failure;
    EXPECT_NE(outcomes_[0].failure.find(c.errorName), std::string::npos) << outcomes_[0].failure;
    EXPECT_NE(outcomes_[1].failure.find("Suspend: "), std::string::npos) << outcomes_[1].failure;
  }
}

// Blanks nothing; answers what the test says.
class ScriptedDisplayPower final : public DisplayPower {
 public:
  explicit ScriptedDisplayPower(std::string answer) : answer_(std::move(answer)) {}
  std::string blankNow() override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  std::string answer_;
};

TEST_F(LogindPowerActionsTest, DisplaySleepBlanksThroughTheDisplayPowerAndOnlyLogsItsFailure) {
  struct Case {
    const char* what;
    std::optional<std::string> answer;  // nothing: no display power at all
    std::string failure;
  };
  const Case cases[] = {
      {"blanked", "", ""},
      {"refused", "this X server offers no DPMS", "this X server offers no DPMS"},
      {"no display power", std::nullopt, "this session has no means to blank the display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before actions so that it is destroyed after them, since they are given a plain
    // pointer to it.
    std::optional<ScriptedDisplayPower> display;
    if (c.answer) display.emplace(*c.answer);
    auto actions = makeActions(10s, display ? &*display : nullptr);
    outcomes_.clear();
    actions->perform(DesktopPowerAction::displaySleep);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes_[0].action, DesktopPowerAction::displaySleep);
    EXPECT_EQ(outcomes_[0].failure, c.failure);
    if (display) {
      EXPECT_EQ(display->calls, 1);
    }
  }
  // Blanking the display must not turn into a suspend, whichever of the three cases ran.
  EXPECT_EQ(readFile(logindLog).find("Suspend"), std::string::npos);
}

}  // namespace
}  // namespace tapdeck
