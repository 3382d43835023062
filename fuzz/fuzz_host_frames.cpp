// Feeds arbitrary bytes to the host's side of one connection, as an unpaired peer on the
// network could send them: a ServerSession over an in-memory pair, driven by a manual queue.
// The first byte picks the phase:
//   0: the rest is the raw stream before any handshake (frame headers included);
//   1: a known phone resumes first, then the rest is the raw stream (records unsealed);
//   2: a known phone resumes first, then the rest is a list of control messages, each a
//      2-byte big-endian length and that many bytes, sealed by the phone.
// The host must neither crash nor buffer more than the frame limit of the phase (plus one
// read step), and once its connection is closed it must stay closed.
// Run it with a low memory limit (scripts/test gives it 256 MB): the limits keep any input
// far below that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "client/client_connection.hpp"
#include "core/log.hpp"
#include "core/manual_queue.hpp"
#include "core/virtual_clock.hpp"
#include "server/server_session.hpp"
#include "server/session_owner.hpp"
#include "transport/framed_connection.hpp"
#include "transport/memory_transport.hpp"

namespace {

using namespace tapdeck;

void check(bool condition) {
  if (!condition) std::abort();
}

Key256 storedSecret() {
  std::array<std::uint8_t, Key256::size> bytes;
  bytes.fill(0x5E);
  return Key256(bytes);
}

// The server, as far as a session sees it: one known phone, reports counted and dropped.
class Owner final : public SessionOwner {
 public:
  const std::string& macID() const override { return macID_; }
  const std::string& macName() const override { return macName_; }
  ServerHandshake::SecretLookup secretForDevice() const override {
    return [](const std::string& deviceID) {
      return deviceID == "known" ? std::optional<Key256>(storedSecret()) : std::nullopt;
    };
  }
  bool allowsPairing() const override { return true; }
  bool pairingCoolingDown(const ServerSession&) override { return false; }
  void pairingRefused(const ServerSession&) override {}
  void report(Report) override { ++reports; }
  void removeSession(const ServerSession&) override { removed = true; }

  int reports = 0;
  bool removed = false;

 private:
  std::string macID_ = "mac";
  std::string macName_ = "Host";
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tapdeck::setLogLevel(spdlog::level::off);  // a line per connection would cost more than the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int phase = data[0] % 3;
  const ByteView rest(data + 1, size - 1);

  VirtualClock clock;
  ManualQueue queue(clock, "server");
  auto [hostEnd, phoneEnd] = MemoryTransport::makePair(queue, queue);
  auto owner = std::make_shared<Owner>();
  auto session = std::make_shared<ServerSession>(owner, FramedConnection::create(hostEnd),
                                                 [] { return std::string("fuzz"); });
  session->start();

  std::shared_ptr<ClientConnection> phone;
  bool established = false;
  std::uint32_t limit = ServerSession::maxHandshakeFrameLength;
  if (phase == 0) {
    phoneEnd->start();
  } else {
    ClientConnection::Options options{"known", "Phone",
                                      ClientHandshake::Resume{"mac", storedSecret()}};
    phone = ClientConnection::create(queue, phoneEnd, options, [&](ClientConnection::Event e) {
      if (std::holds_alternative<ClientConnection::Established>(e)) established = true;
    });
    phone->start();
    clock.runUntilIdle();
    check(established && session->peer());
    limit = ServerSession::maxControlRecordLength;
  }

  if (phase == 2) {
    for (std::size_t at = 0; at + 2 <= rest.size();) {
      const std::size_t length = std::size_t{rest[at]} << 8 | rest[at + 1];
      at += 2;
      const std::size_t taken = std::min(length, rest.size() - at);
      phone->sendPlaintext(Bytes(rest.begin() + static_cast<std::ptrdiff_t>(at),
                                 rest.begin() + static_cast<std::ptrdiff_t>(at + taken)));
      at += taken;
      clock.runUntilIdle();
    }
  } else {
    phoneEnd->send(Bytes(rest.begin(), rest.end()), nullptr);
  }
  clock.runUntilIdle();
  check(hostEnd->receiveBufferCapacity() <= limit + Transport::readChunkSize);

  // Whatever happened, the session ends cleanly and exactly once.
  const bool wasRemoved = owner->removed;
  session->closeNow();
  check(owner->removed);
  check(!wasRemoved || hostEnd->state().kind == TransportState::Kind::cancelled ||
        hostEnd->state().kind == TransportState::Kind::failed);
  phone.reset();
  clock.runUntilIdle();
  return 0;
}
