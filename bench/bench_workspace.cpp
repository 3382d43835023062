// Building the phone's application list on the linux workspace: 200 installed desktop entries
// with icons (PNG and SVG in a hicolor theme) and 20 running windows, cold (a new workspace
// and catalogue: entries read, roles resolved, every listed icon rendered) and warm (icons
// cached), beside parsing the same 200 desktop files alone in the same run.
//
// The tree is written and the XDG variables pointed at it before any GIO call: GIO reads
// them once per process.
#include <benchmark/benchmark.h>
#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/freedesktop/workspace.hpp"
#include "services/app_catalogue.hpp"
#include "support/desktop_tree.hpp"
#include "support/temporary_directory.hpp"

namespace {

using namespace tapdeck;
namespace fs = std::filesystem;

constexpr int entryCount = 200;
constexpr int windowCount = 20;

std::vector<std::string> entryPaths;

std::string idOf(int index) { return "org.example.App" + std::to_string(index); }

void writeTree(const fs::path& root) {
  const fs::path system = root / "system";
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "config-system").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  testing::linkMimeDatabase(system);
  const fs::path hicolor = system / "icons" / "hicolor";
  testing::writeIconThemeIndex(hicolor);
  // Every role finds an entry among the first sixteen, the way a desktop's own
  // applications do.
  const char* roleCategories[] = {
      "FileManager",      "WebBrowser",        "Email",
      "InstantMessaging", "VideoConference",   "Audio;Player",
      "Video;Player",     "Photography",       "Calendar",
      "TextEditor",       "ProjectManagement", "Maps",
      "Calculator",       "PackageManager",    "Settings;DesktopSettings",
      "TerminalEmulator"};
  for (int index = 0; index < entryCount; ++index) {
    const std::string icon = "app-icon-" + std::to_string(index);
    // Two in three icons are PNGs, the others SVGs, as in a common theme.
    if (index % 3 == 2) {
      testing::writeSVG(hicolor / "scalable/apps" / (icon + ".svg"));
    } else {
      testing::writePNG(hicolor / "48x48/apps" / (icon + ".png"), 48, 48);
    }
    const std::string categories =
        index < 16 ? std::string("Utility;") + roleCategories[index] + ";" : "Utility;";
    const fs::path path = system / "applications" / (idOf(index) + ".desktop");
    testing::writeDesktopEntry(
        path, "Name=Application " + std::to_string(index) +
                  "\nGenericName=Something useful\nComment=Does something useful\nExec=true %U\n"
                  "Icon=" +
                  icon + "\nCategories=" + categories + "\nMimeType=text/x-example-" +
                  std::to_string(index) +
                  ";\nStartupNotify=true\n"
                  "Keywords=one;two;three;\n");
    entryPaths.push_back(path.string());
  }
}

// Twenty task bar windows of twenty applications past the favourites.
class BenchWindows final : public WindowList {
 public:
  std::vector<WindowRecord> windows() const override {
    std::vector<WindowRecord> windows;
    for (int index = 0; index < windowCount; ++index) {
      const std::string id = idOf(100 + index * 4);
      // Class and instance alike, as X11 reports most programs.
      windows.push_back(
          {static_cast<std::uint64_t>(index + 1), {id, id}, std::nullopt, "title", true});
    }
    return windows;
  }
  Subscription observe(SerialQueue&, std::function<void()>) override { return {}; }
  bool activate(std::uint64_t) override { return false; }
};

// The main queue of the benchmark's thread: runs what is posted when the thread waits for it.
class WaitingQueue final : public SerialQueue {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_one();
  }
  WorkHandle after(Duration, Task) override { return {}; }
  bool isCurrent() const override { return true; }
  const Clock& clock() const override { return clock_; }

  // Runs tasks until done is true; each task's duration goes to durations.
  void runUntil(const bool& done, std::vector<double>& durations) {
    while (!done) {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return !tasks_.empty(); });
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      const auto start = threadCPUMilliseconds();
      task();
      durations.push_back(threadCPUMilliseconds() - start);
    }
  }
  // The main thread's own time: on a machine shared with other work, wall time would count
  // the moments the thread waits for a core.
  static double threadCPUMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }

 private:
  SystemClock clock_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
};

// The main thread's pieces of work for one list: the call, then each task it waits for.
std::size_t buildList(AppCatalogue& catalogue, WaitingQueue& main, std::vector<double>& durations) {
  bool done = false;
  std::size_t icons = 0;
  const auto start = WaitingQueue::threadCPUMilliseconds();
  catalogue.appCatalogue(main, [&](std::vector<MacApp> apps) {
    icons = std::count_if(apps.begin(), apps.end(), [](const MacApp& app) { return app.iconPNG; });
    done = true;
  });
  durations.push_back(WaitingQueue::threadCPUMilliseconds() - start);
  main.runUntil(done, durations);
  return icons;
}

// The main thread's longest piece of work (its processor time).
void reportMainThread(benchmark::State& state, const std::vector<double>& durations) {
  if (durations.empty()) return;
  state.counters["main_max_cpu_ms"] = *std::max_element(durations.begin(), durations.end());
}

void BM_ParseDesktopFilesAlone(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& path : entryPaths) {
      GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
      benchmark::DoNotOptimize(info);
      if (info != nullptr) g_object_unref(info);
    }
  }
}

void BM_AppsCold(benchmark::State& state) {
  std::vector<double> durations;
  std::size_t icons = 0;
  WaitingQueue main;
  for (auto _ : state) {
    LinuxWorkspace workspace(std::make_unique<BenchWindows>());
    AppCatalogue catalogue(workspace);
    // The host's start-up asks for the running applications (to watch them) and so waits for
    // the first reading of the entries; phones connect later.
    benchmark::DoNotOptimize(workspace.runningApplications());
    icons = buildList(catalogue, main, durations);
  }
  state.counters["icons"] = static_cast<double>(icons);
  reportMainThread(state, durations);
}

void BM_AppsWarm(benchmark::State& state) {
  WaitingQueue main;
  LinuxWorkspace workspace(std::make_unique<BenchWindows>());
  AppCatalogue catalogue(workspace);
  std::vector<double> durations;
  std::size_t icons = buildList(catalogue, main, durations);
  durations.clear();
  for (auto _ : state) icons = buildList(catalogue, main, durations);
  state.counters["icons"] = static_cast<double>(icons);
  reportMainThread(state, durations);
}

BENCHMARK(BM_ParseDesktopFilesAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppsCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppsWarm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tapdeck::testing::TemporaryDirectory root("tapdeck-bench-workspace");
  writeTree(root.path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
