#pragma once

#include <functional>
#include <ostream>

#include "client/remote_command_line.hpp"

namespace tapdeck {

// Where a run of tapdeck-remote talks to its user.
struct RemoteTerminal {
  int input = 0;      // answers to questions, read line by line
  std::ostream& out;  // results: codes, one JSON line per message, round-trip times
  std::ostream& err;  // progress and failures
  std::function<bool()> interrupted = [] { return false; };  // polled while waiting
};

// Carries out one invocation against the host; returns the exit code: 0 on success, 1 on
// any failure (with one line on err saying why). Pairings are kept in the ClientStore at
// its default path.
int runRemote(const RemoteInvocation& invocation, RemoteTerminal& terminal);

// "123456" as "123 456", the way the host shows it.
std::string formattedCode(const std::string& code);

}  // namespace tapdeck
