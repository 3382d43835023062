/*
 * Opens an owner-only file and appends each JSON object to it as one line. The object owns the
 * descriptor until its destructor closes it, and a mutex keeps lines from concurrent writers
 * whole.
 */
#include "platform/fake/event_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/log.hpp"

namespace tapdeck {

Result<std::shared_ptr<EventLog>> EventLog::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  // An existing file keeps its old mode through open(): narrow it.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::error_code(error, std::generic_category());
  }
  return std::shared_ptr<EventLog>(new EventLog(path, fd));
}

EventLog::~EventLog() { ::close(fd_); }

void EventLog::write(const nlohmann::ordered_json& event) {
  // Invalid UTF-8 becomes U+FFFD here; the default handler would throw.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  std::lock_guard guard(mutex_);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!failureLogged_) {
        failureLogged_ = true;
        logger("input")->error("cannot write the event log {}: {}", path_.string(),
                               std::generic_category().message(errno));
      }
      return;
    }
    // write() may take only part of the line, so the loop goes on from the first unwritten byte.
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace tapdeck
