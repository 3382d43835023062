#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "client/client_connection.hpp"
#include "client/remote_client.hpp"
#include "core/uuid.hpp"
#include "support/child_process.hpp"
#include "support/host_process.hpp"

namespace tapdeck::testing {

// Pairs a phone named name with host from this process: a RemoteClient confirms the code
// while the host's user allows it on the host's terminal. Returns the options that resume
// that phone; throws std::runtime_error naming the step that failed, which ends a benchmark
// and fails a test with the reason.
inline ClientConnection::Options pairInProcess(
    HostProcess& host, const std::string& name,
    std::chrono::seconds patience = std::chrono::seconds(30)) {
  using Stream = ChildProcess::Stream;
  // The question this pairing brings, not one the host asked before.
  const std::size_t asked = host.process().output(Stream::out).size();
  const std::string deviceID = Uuid::random().text();
  RemoteClient phone({"127.0.0.1", host.port()}, {deviceID, name, ClientHandshake::Pair{}});
  if (!phone.waitForCode(patience)) throw std::runtime_error("no pairing code");
  phone.confirm();
  if (!host.process().waitForOutput(Stream::out, "Allow? [y/N]", patience, asked)) {
    throw std::runtime_error("the host did not ask; its terminal:\n" +
                             host.process().output(Stream::out));
  }
  host.answer("y\n");
  auto paired = phone.waitForPairing(patience);
  if (!paired) throw std::runtime_error("pairing failed: " + paired.error().message());
  return {deviceID, name, ClientHandshake::Resume{paired->macID, paired->secret}};
}

}  // namespace tapdeck::testing
