#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include "client/remote_command_line.hpp"
#include "client/remote_commands.hpp"

int main(int argc, char** argv) {
  tapdeck::RemoteCommandLine commandLine;
  tapdeck::RemoteInvocation invocation;
  try {
    invocation = commandLine.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return commandLine.app().exit(error);
  }

  // SIGINT and SIGTERM end the run cleanly: they are blocked here, before any thread
  // starts, and taken from the pending set while waiting.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  bool stopped = false;

  tapdeck::RemoteTerminal terminal{
      .input = STDIN_FILENO,
      .out = std::cout,
      .err = std::cerr,
      .interrupted =
          [&] {
            const timespec now{};
            if (!stopped && sigtimedwait(&stopSignals, nullptr, &now) > 0) stopped = true;
            return stopped;
          },
  };
  return tapdeck::runRemote(invocation, terminal);
}
