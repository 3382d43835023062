#pragma once

#include <string_view>

namespace tapdeck {

// Names the calling thread as top -H, gdb and a crash report show it. The kernel keeps 15
// bytes; a longer name is cut there. The host's own threads say "td-" and their role
// (td-server, td-capture, td-x264), and each is named by the queue or loop that owns it,
// from the thread itself as its first act.
void nameThisThread(std::string_view name);

}  // namespace tapdeck
