#pragma once

#include <memory>
#include <string>

#include "core/bytes.hpp"
#include "core/uuid.hpp"
#include "protocol/peer_sender.hpp"
#include "protocol/server_message.hpp"

namespace tapdeck {

// Where a peer's bytes go: the session of its connection, which seals and frames them on the
// server queue. send() may be called from any thread and never blocks on the network.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  virtual void send(Bytes data) = 0;
};

// An authenticated phone as the rest of the program addresses it. The id is fresh for every
// authenticated connection; deviceID is the phone's stable identifier. Once the connection is
// gone the peer stays valid as a value but sends nothing.
class RemotePeer final : public PeerSender {
 public:
  RemotePeer(Uuid id, std::string deviceID, std::string deviceName,
             std::weak_ptr<PeerConnection> connection)
      : id_(id),
        deviceID_(std::move(deviceID)),
        deviceName_(std::move(deviceName)),
        connection_(std::move(connection)) {}

  const Uuid& id() const override { return id_; }
  const std::string& deviceID() const { return deviceID_; }
  const std::string& deviceName() const { return deviceName_; }

  // Encodes on the calling thread and hands the text to the connection; a message that cannot
  // be encoded, or whose connection is gone, is dropped without report.
  void send(const ServerMessage& message) const override;
  // Raw bytes (screen packets), with the same dropping rule.
  void sendData(Bytes data) const override;
  // The same peer (id, phone, connection) shown under another name.
  std::shared_ptr<RemotePeer> renamed(std::string deviceName) const {
    return std::make_shared<RemotePeer>(id_, deviceID_, std::move(deviceName), connection_);
  }

 private:
  const Uuid id_;
  const std::string deviceID_;
  const std::string deviceName_;
  const std::weak_ptr<PeerConnection> connection_;
};

using RemotePeerPtr = std::shared_ptr<RemotePeer>;

}  // namespace tapdeck
