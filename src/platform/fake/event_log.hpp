#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tapdeck {

// The fake backend's output: one JSON object per line for every event it would have posted,
// so that tests outside the process can see what the host did. It records typed text too,
// which is why the file is owner-only; it is a test record, not a log.
class EventLog {
 public:
  // Creates or empties the file, mode 0600.
  static Result<std::shared_ptr<EventLog>> open(const std::filesystem::path& path);

  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Appends the object as one line and hands it to the system at once. A failed write is
  // logged once; later lines are still tried.
  void write(const nlohmann::ordered_json& event);

  const std::filesystem::path& path() const { return path_; }

 private:
  EventLog(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  const std::filesystem::path path_;
  std::mutex mutex_;
  int fd_;
  bool failureLogged_ = false;
};

}  // namespace tapdeck
