#pragma once

#include <string>
#include <string_view>

namespace tapdeck {

// Names the calling thread as top -H, gdb and a crash report show it. The kernel keeps 15
// bytes; a longer name is cut there. The host's own threads say "td-" and their role
// (td-server, td-capture, td-x264), and each is named by the queue or loop that owns it,
// from the thread itself as its first act.
void nameThisThread(std::string_view name);

// Names the calling thread while it lives, then gives its name back. A thread started
// meanwhile keeps the name (Linux copies it to a new thread): a library's own workers (x264's)
// are named after the part that starts them.
class ThreadNameWhile {
 public:
  explicit ThreadNameWhile(std::string_view name);
  ~ThreadNameWhile();
  ThreadNameWhile(const ThreadNameWhile&) = delete;
  ThreadNameWhile& operator=(const ThreadNameWhile&) = delete;

 private:
  std::string previous_;
};

}  // namespace tapdeck
