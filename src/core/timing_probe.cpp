#include "core/timing_probe.hpp"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tapdeck::timing {
namespace {

// Main thread only, but for enabled(), which is read once before any thread starts.
struct Probe {
  std::string path;
  std::optional<Clock::time_point> readAt;  // the record in dispatch, until its first flush
  std::vector<std::pair<Clock::time_point, Clock::time_point>> records;
  struct Turn {
    Clock::time_point start, end;
    std::chrono::nanoseconds cpu;
  };
  std::vector<Turn> turns;
};

Probe* probe() {
  static Probe* const instance = [] {
    const char* path = std::getenv("TAPDECK_TIMING_FILE");
    if (path == nullptr || *path == '\0') return static_cast<Probe*>(nullptr);
    auto* made = new Probe{path, std::nullopt, {}, {}};  // lives until the process ends
    made->records.reserve(1 << 16);
    made->turns.reserve(1 << 18);
    return made;
  }();
  return instance;
}

std::int64_t nanoseconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

bool enabled() { return probe() != nullptr; }

RecordScope::RecordScope(Clock::time_point readAt) {
  if (Probe* p = probe()) p->readAt = readAt;
}

RecordScope::~RecordScope() {
  if (Probe* p = probe()) p->readAt.reset();
}

void inputFlushed() {
  Probe* p = probe();
  if (p == nullptr || !p->readAt) return;
  p->records.emplace_back(*p->readAt, Clock::now());
  p->readAt.reset();
}

std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void turnEnded(Clock::time_point start, std::chrono::nanoseconds cpuStart) {
  if (Probe* p = probe()) p->turns.push_back({start, Clock::now(), threadCpuTime() - cpuStart});
}

void write() {
  Probe* p = probe();
  if (p == nullptr) return;
  std::ofstream out(p->path);
  for (const auto& [read, flushed] : p->records) {
    out << "record " << nanoseconds(read) << " " << nanoseconds(flushed) << "\n";
  }
  for (const auto& turn : p->turns) {
    out << "turn " << nanoseconds(turn.start) << " " << nanoseconds(turn.end) << " "
        << turn.cpu.count() << "\n";
  }
}

}  // namespace tapdeck::timing
