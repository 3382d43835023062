#include "core/timing_probe.hpp"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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

  // The screen's records come from several threads: they go under their own lock.
  struct Screen {
    std::uint32_t frame;
    EncodeTimes encode;
    Clock::time_point handed, written;
  };
  std::mutex screenMutex;
  std::vector<Screen> screens;
  std::unordered_map<const void*, std::size_t> sending;  // buffer → index in screens
};

// Server queue: the screen packet whose sealing and sending is in progress on this thread.
thread_local std::optional<std::size_t> sendingMark;

Probe* probe() {
  static Probe* const instance = [] {
    const char* path = std::getenv("TAPDECK_TIMING_FILE");
    if (path == nullptr || *path == '\0') return static_cast<Probe*>(nullptr);
    auto* made = new Probe;  // lives until the process ends
    made->path = path;
    made->records.reserve(1 << 16);
    made->turns.reserve(1 << 18);
    made->screens.reserve(1 << 16);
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

Clock::time_point nowIfEnabled() { return probe() != nullptr ? Clock::now() : Clock::time_point{}; }

void screenPacketSending(std::uint32_t frame, const void* data, const EncodeTimes& times) {
  Probe* p = probe();
  if (p == nullptr) return;
  std::lock_guard lock(p->screenMutex);
  // A buffer whose packet was never sealed (its connection had gone) leaves its entry here
  // until a later buffer at the same address replaces it.
  p->sending[data] = p->screens.size();
  p->screens.push_back({frame, times, {}, {}});
}

SendScope::SendScope(const void* data) {
  Probe* p = probe();
  if (p == nullptr) return;
  std::lock_guard lock(p->screenMutex);
  auto found = p->sending.find(data);
  if (found == p->sending.end()) return;
  sendingMark = found->second;
  p->sending.erase(found);
}

SendScope::~SendScope() {
  if (probe() != nullptr) sendingMark.reset();
}

std::optional<std::size_t> screenSendHanded() {
  Probe* p = probe();
  if (p == nullptr || !sendingMark) return std::nullopt;
  const auto at = Clock::now();
  std::lock_guard lock(p->screenMutex);
  p->screens[*sendingMark].handed = at;
  return sendingMark;
}

void screenSendWritten(std::size_t mark) {
  Probe* p = probe();
  if (p == nullptr) return;
  const auto at = Clock::now();
  std::lock_guard lock(p->screenMutex);
  p->screens[mark].written = at;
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
  std::lock_guard lock(p->screenMutex);
  for (const auto& screen : p->screens) {
    const auto stamp = [](Clock::time_point at) {
      return at == Clock::time_point{} ? 0 : nanoseconds(at);
    };
    out << "screen " << screen.frame << " " << stamp(screen.encode.grabbed) << " "
        << stamp(screen.encode.submitted) << " " << stamp(screen.encode.encoded) << " "
        << stamp(screen.handed) << " " << stamp(screen.written) << "\n";
  }
}

}  // namespace tapdeck::timing
