#pragma once

// The fixture of the tests that run the real host and tapdeck-remote as processes of their
// own over loopback: a host's and a phone's XDG homes in a temporary directory, the host on a
// free port, and tapdeck-remote run to its end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/client_store.hpp"
#include "support/child_process.hpp"
#include "support/host_process.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck::testing {

// The bound on every wait for a child or the network: generous for a loaded machine, and
// still an end.
inline constexpr std::chrono::seconds patience{30};

struct RemoteRun {
  std::optional<int> exit;
  std::string out;
  std::string err;
};

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class HostTest : public ::testing::Test {
 protected:
  explicit HostTest(const std::string& directory) : root_(directory) {}

  // The host on port_, on the fake platform unless told otherwise; a running one is ended.
  HostProcess& startHost(const std::vector<std::string>& extra = {},
                         const std::string& platform = "fake",
                         const std::map<std::string, std::string>& environment = {}) {
    host_.reset();
    host_ = std::make_unique<HostProcess>(TAPDECK_HOST_BINARY, hostHome_, port_, extra, platform,
                                          environment);
    return *host_;
  }

  // tapdeck-remote with these arguments alone, as the phone of phone; more environment may be
  // given.
  std::unique_ptr<ChildProcess> startRemoteWith(
      const std::vector<std::string>& arguments, const XdgHome& phone,
      const std::map<std::string, std::string>& environment = {}) {
    auto variables = phone.environment();
    for (const auto& [name, value] : environment) variables[name] = value;
    return std::make_unique<ChildProcess>(TAPDECK_REMOTE_BINARY, arguments, variables);
  }

  // tapdeck-remote as "Test Phone", talking to the host's port (or port).
  std::unique_ptr<ChildProcess> startRemote(const std::vector<std::string>& arguments,
                                            const XdgHome& phone,
                                            std::optional<std::uint16_t> port = std::nullopt) {
    std::vector<std::string> words{"--port", std::to_string(port.value_or(port_)), "--name",
                                   "Test Phone"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return startRemoteWith(words, phone);
  }

  // Runs tapdeck-remote to its end.
  RemoteRun remote(const std::vector<std::string>& arguments,
                   std::optional<std::uint16_t> port = std::nullopt) {
    return finish(startRemote(arguments, phoneHome_, port));
  }
  // Waits for child to end (killed if it outlasts patience); what it said.
  RemoteRun finish(std::unique_ptr<ChildProcess> child) {
    RemoteRun run;
    run.exit = child->wait(patience);
    run.out = child->output(ChildProcess::Stream::out);
    run.err = child->output(ChildProcess::Stream::err);
    expectNoSanitizerReport(run.err);
    return run;
  }

  ClientStore phoneStore(const XdgHome& phone) {
    ClientStore store(phone.dataHome() / "tapdeck-remote" / "pairings.json");
    EXPECT_TRUE(store.load().ok());
    return store;
  }

  // Whatever happened, the host stops cleanly on SIGTERM.
  void TearDown() override {
    if (!host_) return;
    EXPECT_EQ(host_->stop(), 0);
    expectNoSanitizerReport(host_->process().output(ChildProcess::Stream::err));
  }

  // Sanitized builds report there; a report is a failure even when the exit code is the
  // expected one.
  static void expectNoSanitizerReport(const std::string& log) {
    for (const char* mark : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(log.find(mark), std::string::npos) << log;
    }
  }

  TemporaryDirectory root_;
  XdgHome hostHome_{root_.path() / "host"};
  XdgHome phoneHome_{root_.path() / "phone"};
  std::uint16_t port_ = freeLoopbackPort();
  std::unique_ptr<HostProcess> host_;
};

}  // namespace tapdeck::testing
