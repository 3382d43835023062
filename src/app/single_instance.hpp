#pragma once

#include <sys/types.h>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "app/pairing_desk.hpp"
#include "core/result.hpp"
#include "platform/files/file_lock.hpp"

namespace tapdeck {

// One host runs per configuration directory. It holds an flock on a lock file (with its pid
// written inside) and answers on a unix socket beside it. Both are named after a hash of the
// configuration directory's canonical path, so that hosts with separate configurations (as
// tests with private directories have) run side by side. The lock decides who runs: a socket
// left behind by a host that crashed is replaced, never obeyed.
struct InstancePaths {
  std::filesystem::path lockFile;  // <runtime dir>/tapdeck-<hash>.lock
  std::filesystem::path socket;    // <runtime dir>/tapdeck-<hash>.socket

  // The runtime directory is $XDG_RUNTIME_DIR, or when it is unset (or relative)
  // /tmp/tapdeck-<uid>, created 0700 and refused unless it is this user's own private
  // directory.
  static Result<InstancePaths> forConfiguration(const std::filesystem::path& configDirectory);
};

enum class InstanceMode { headless, windowed };

struct InstanceClaim {
  std::optional<FileLock> lock;  // held: this process is the host
  pid_t runningPid = 0;          // otherwise the running host's pid (0: not known)
};

// Takes the lock without waiting and writes this process's pid into it, or reports the host
// that holds it.
Result<InstanceClaim> claimInstance(const InstancePaths& paths);

enum class ShowWelcomeAnswer { shown, headless };

// Asks the running host to show its welcome window. A host that has just taken the lock may
// not listen yet, so refused connections are retried for patience.
Result<ShowWelcomeAnswer> askToShowWelcome(const InstancePaths& paths,
                                           std::chrono::milliseconds patience);

enum class PairingAnswerOutcome { noQuestion, allowed, declined, withdrawn };

// Shows the running host's open pairing question on out, reads the answer (y/N) from in and
// gives it to the host. For a host without a terminal, such as a service.
Result<PairingAnswerOutcome> answerPairing(const InstancePaths& paths, std::istream& in,
                                           std::ostream& out, std::chrono::milliseconds patience);

// How much the running host's socket takes: a few connections at a time, each closed when a
// line does not come in time, so that a client cannot take the descriptors that the thread's
// other listeners need.
struct InstanceLimits {
  std::size_t connections = 4;  // open at once
  std::chrono::milliseconds requestTimeout{5'000};
  // A person reads the question and types; the question itself is withdrawn after 180 s.
  std::chrono::milliseconds answerTimeout{200'000};
};

// The running host's side of the socket: answers each connection's request ("show-welcome",
// "answer-pairing") and closes it. Only the lock holder starts one. Only the same user
// reaches it: the socket is 0600 whatever the umask, in a directory no one else may write
// to, and a peer of another uid is dropped unanswered. Connections are bounded by
// InstanceLimits. Must be destroyed before its io_context, on its thread or once that has
// stopped.
class InstanceServer {
 public:
  // What the connections answer with; they hold it weakly, so none outlives the server.
  struct Requests {
    InstanceMode mode;
    std::function<void()> showWelcome;
    std::weak_ptr<PairingDesk> pairingDesk;
  };

  // showWelcome runs on context's thread, for a windowed host only.
  static Result<std::unique_ptr<InstanceServer>> start(asio::io_context& context,
                                                       const std::filesystem::path& socket,
                                                       InstanceMode mode,
                                                       std::function<void()> showWelcome,
                                                       const InstanceLimits& limits = {});
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;
  ~InstanceServer();

  // Where "answer-pairing" finds the open question; until set, none is open.
  void setPairingDesk(std::weak_ptr<PairingDesk> desk);

 private:
  class Connection;

  InstanceServer(asio::io_context& context, std::filesystem::path socket, InstanceMode mode,
                 std::function<void()> showWelcome, const InstanceLimits& limits);
  void accept();
  void admit(asio::local::stream_protocol::socket socket);

  std::filesystem::path socket_;  // empty when not this server's to remove
  const InstanceLimits limits_;
  std::shared_ptr<Requests> requests_;
  std::vector<std::weak_ptr<Connection>> connections_;  // oldest first
  asio::local::stream_protocol::acceptor acceptor_;
};

}  // namespace tapdeck
