#include "core/timing_probe.hpp"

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
  std::vector<std::pair<Clock::time_point, Clock::time_point>> turns;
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

void turnEnded(Clock::time_point start) {
  if (Probe* p = probe()) p->turns.emplace_back(start, Clock::now());
}

void write() {
  Probe* p = probe();
  if (p == nullptr) return;
  std::ofstream out(p->path);
  for (const auto& [read, flushed] : p->records) {
    out << "record " << nanoseconds(read) << " " << nanoseconds(flushed) << "\n";
  }
  for (const auto& [start, end] : p->turns) {
    out << "turn " << nanoseconds(start) << " " << nanoseconds(end) << "\n";
  }
}

}  // namespace tapdeck::timing
