// The cost of the windows, against the same host without them, in one run on a private X server
// with a system tray (trayer). Each start is a later launch (no welcome window).
//   headless_start_s  `tapdeck --headless --platform linux`: from the process's start until it
//                     logs that it advertises (the baseline)
//   windows_start_s   `tapdeck --platform linux`: from the process's start until its tray icon
//                     is embedded in the tray (target: under 1 s)
//   *_rss_MB          the resident set of each, idle for 3 s after it is ready; added_rss_MB is
//                     what the windows add (target: at most 40 MB)
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/host_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::ChildProcess;

constexpr auto patience = 30s;

// A window's WM_CLASS (instance and class, NUL-separated), empty when it has none.
std::string windowClass(xcb_connection_t* c, xcb_window_t window) {
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
  std::string value;
  if (reply != nullptr) {
    value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
  }
  return value;
}

// Whether a window under top (itself included) has a WM_CLASS containing name, and, when
// inside is given, sits in a window whose WM_CLASS contains inside.
bool holdsClass(xcb_connection_t* c, xcb_window_t top, const std::string& name,
                const char* inside = nullptr) {
  const std::string own = windowClass(c, top);
  if (inside == nullptr && own.find(name) != std::string::npos) return true;
  // Below a window of the container's class, look for name itself.
  if (inside != nullptr && own.find(inside) != std::string::npos) inside = nullptr;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
  if (tree == nullptr) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  bool found = false;
  for (int i = 0; i < count && !found; ++i) found = holdsClass(c, children[i], name, inside);
  std::free(tree);
  return found;
}

long residentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A private X server with trayer, and a connection to look into the tray.
class Desktop {
 public:
  Desktop() {
    if (server_.display().empty()) throw std::runtime_error("Xvfb did not come up");
    tray_ = std::make_unique<ChildProcess>(
        "/usr/bin/trayer",
        std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "32", "--transparent", "false"},
        std::map<std::string, std::string>{{"DISPLAY", server_.display()}});
    connection_ = xcb_connect(server_.display().c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const auto deadline = SteadyClock::now() + patience;
    while (!holdsClass(connection_, root_, "trayer")) {
      if (SteadyClock::now() > deadline) throw std::runtime_error("trayer did not come up");
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Desktop() { xcb_disconnect(connection_); }

  const std::string& display() const { return server_.display(); }
  bool trayHolds(const std::string& name) { return holdsClass(connection_, root_, name, "trayer"); }

 private:
  testing::PrivateXServer server_;
  std::unique_ptr<ChildProcess> tray_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

struct StartFigures {
  double seconds;
  long residentKilobytes;
};

// Starts the host once, with windows or without, and measures it until ready and idle.
StartFigures startHost(Desktop& desktop, bool windows) {
  testing::TemporaryDirectory root("tapdeck-bench-windows");
  testing::XdgHome home{root.path()};
  // A later launch: no welcome window.
  std::filesystem::create_directories(home.configHome() / "tapdeck");
  std::ofstream(home.configHome() / "tapdeck" / "defaults.json") << R"({"launchedBefore": true})";
  auto environment = home.environment();
  environment["DISPLAY"] = desktop.display();
  environment["QT_QPA_PLATFORM"] = "xcb";
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root.path() / "no-bus").string();
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = environment["DBUS_SESSION_BUS_ADDRESS"];
  const auto port = testing::freeLoopbackPort();
  std::vector<std::string> arguments{"--platform", "linux", "--port", std::to_string(port)};
  if (!windows) arguments.insert(arguments.begin(), "--headless");

  const auto started = SteadyClock::now();
  ChildProcess host(TAPDECK_HOST_BINARY, arguments, environment);
  const std::string ready = "advertising on port " + std::to_string(port);
  if (windows) {
    const auto deadline = started + patience;
    while (!desktop.trayHolds("tapdeck")) {
      if (SteadyClock::now() > deadline) throw std::runtime_error("no tray icon appeared");
      std::this_thread::sleep_for(2ms);
    }
  } else if (!host.waitForOutput(ChildProcess::Stream::err, ready, patience)) {
    throw std::runtime_error("the host did not start: " + host.output(ChildProcess::Stream::err));
  }
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
  host.waitForOutput(ChildProcess::Stream::err, ready, patience);
  std::this_thread::sleep_for(3s);
  const long resident = residentKilobytes(host.pid());
  host.signal(SIGTERM);
  host.wait(10s);
  return {seconds, resident};
}

void StartAndIdleMemory(benchmark::State& state) {
  Desktop desktop;
  std::vector<double> headless, windows, headlessMemory, windowsMemory;
  for (auto _ : state) {
    const auto without = startHost(desktop, false);
    const auto with = startHost(desktop, true);
    headless.push_back(without.seconds);
    windows.push_back(with.seconds);
    headlessMemory.push_back(static_cast<double>(without.residentKilobytes) / 1024.0);
    windowsMemory.push_back(static_cast<double>(with.residentKilobytes) / 1024.0);
  }
  state.counters["headless_start_s"] = median(headless);
  state.counters["windows_start_s"] = median(windows);
  state.counters["windows_vs_headless"] = median(windows) / median(headless);
  state.counters["headless_rss_MB"] = median(headlessMemory);
  state.counters["windows_rss_MB"] = median(windowsMemory);
  state.counters["added_rss_MB"] = median(windowsMemory) - median(headlessMemory);
}
BENCHMARK(StartAndIdleMemory)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tapdeck

BENCHMARK_MAIN();
