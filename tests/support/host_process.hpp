#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/pairing_prompt.hpp"
#include "support/child_process.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
inline std::uint16_t freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The real host, `tapdeck --headless --platform fake --port P`, as a child with its own
// XDG directories; ready once it logs that it advertises on its port. Its pairing questions
// appear on its standard output and are answered through write(). Another platform
// ("linux") and more environment (DISPLAY) may be given.
class HostProcess {
 public:
  static constexpr std::chrono::seconds startTimeout{30};

  HostProcess(const std::string& binary, const XdgHome& home, std::uint16_t port,
              const std::vector<std::string>& extraArguments = {},
              const std::string& platform = "fake",
              const std::map<std::string, std::string>& environment = {})
      : port_(port) {
    std::vector<std::string> arguments{"--headless", "--platform", platform, "--port",
                                       std::to_string(port)};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    auto childEnvironment = home.environment();
    for (const auto& [name, value] : environment) childEnvironment[name] = value;
    process_ = std::make_unique<ChildProcess>(binary, arguments, childEnvironment);
    const std::string ready = "advertising on port " + std::to_string(port);
    if (!process_->waitForOutput(ChildProcess::Stream::err, ready, startTimeout)) {
      const std::string log = process_->output(ChildProcess::Stream::err);
      process_.reset();
      throw std::runtime_error("the host did not start; its log:\n" + log);
    }
  }

  ChildProcess& process() { return *process_; }
  std::uint16_t port() const { return port_; }

  // Answers the pairing question just seen on the host's terminal, as its user would: the
  // host ignores a line that comes within pairingAnswerGuard of the question.
  void answer(const std::string& line) {
    std::this_thread::sleep_for(pairingAnswerGuard + std::chrono::milliseconds(100));
    process_->write(line);
  }

  // SIGTERM, then the exit code once it has stopped (nothing if it hangs).
  std::optional<int> stop(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    process_->signal(SIGTERM);
    return process_->wait(timeout);
  }

 private:
  std::uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
};

// The real host with the linux platform on display. Its system bus address leads nowhere
// (below scratch), so it advertises nothing; more variables may be given.
inline std::unique_ptr<HostProcess> startDesktopHost(
    const std::string& binary, const XdgHome& home, const std::string& display,
    const std::filesystem::path& scratch, std::map<std::string, std::string> environment = {}) {
  environment["DISPLAY"] = display;
  environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (scratch / "no-bus").string();
  return std::make_unique<HostProcess>(binary, home, freeLoopbackPort(), std::vector<std::string>{},
                                       "linux", environment);
}

// `tapdeck-remote` (binary) as the phone "Phone" with the directories of phoneHome, talking
// to the host on port.
inline std::unique_ptr<ChildProcess> startRemote(const std::string& binary, std::uint16_t port,
                                                 const XdgHome& phoneHome,
                                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> words{"--port", std::to_string(port), "--name", "Phone"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(binary, words, phoneHome.environment());
}

// Pairs the phone of phoneHome with the host, answering the host's terminal question yes;
// empty when it paired, else what went wrong.
inline std::string pairThroughTerminal(HostProcess& host, const std::string& remoteBinary,
                                       const XdgHome& phoneHome,
                                       std::chrono::seconds patience = std::chrono::seconds(30)) {
  auto pairing = startRemote(remoteBinary, host.port(), phoneHome, {"pair", "--yes"});
  if (!host.process().waitForOutput(ChildProcess::Stream::out, "Allow? [y/N]", patience)) {
    return "no question on the host's terminal: " +
           host.process().output(ChildProcess::Stream::out);
  }
  host.answer("y\n");
  if (pairing->wait(patience) != 0) {
    return "pairing failed: " + pairing->output(ChildProcess::Stream::err);
  }
  return {};
}

}  // namespace tapdeck::testing
