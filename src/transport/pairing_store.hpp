#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "platform/secret_store.hpp"
#include "platform/user_defaults.hpp"
#include "protocol/coding_shape.hpp"
#include "protocol/date.hpp"
#include "transport/key256.hpp"

namespace tapdeck {

// Which phones are paired with this computer: each phone's 32-byte secret as an item of the
// secret store, and the visible list of paired phones as JSON in the user defaults.
// secret() runs on the server queue during handshakes while add() and remove() run on the
// main thread; one lock serialises the cache and all secret-store work. The list itself is
// read and written on the main thread only.
class PairingStore {
 public:
  struct Peer {
    std::string id;    // the phone's deviceID
    std::string name;  // its name when it paired
    Date pairedAt;

    friend bool operator==(const Peer&, const Peer&) = default;
  };

  static constexpr const char* defaultService = "com.Quorvane.tapdeck.devices";
  static constexpr const char* macIDKey = "vorel.macID";

  PairingStore(SecretStore& secrets, UserDefaults& defaults, const Clock& clock,
               std::string service = defaultService);

  const std::string& service() const { return service_; }
  const std::string& defaultsKey() const { return defaultsKey_; }
  // Where an unreadable list is kept before it is replaced.
  std::string damagedKey() const { return defaultsKey_ + ".damaged"; }

  // The phone's secret, or nothing (no item, a store error, or data that is not 32 bytes).
  std::optional<Key256> secret(const std::string& deviceID);
  // The paired phones, newest first; a damaged list reads as empty.
  std::vector<Peer> peers() const;
  // Stores a pairing, replacing an earlier one for the same phone in one write of the secret
  // store, so that a failure or a crash keeps the earlier one whole. The list shows only
  // phones whose secret the store holds: when the secret cannot be stored, the list is left
  // alone and the error returned (the phone still resumes from the cache for this run).
  Status add(const Key256& secret, const std::string& deviceID, const std::string& name);
  // Deletes the phone's secret, then its entry in the list. When the secret cannot be
  // deleted the phone can still resume, so it stays listed and the error is returned.
  Status remove(const std::string& deviceID);

  // This computer's identifier, created on first use and kept under key.
  std::string macIdentifier(const std::string& key = macIDKey);

 private:
  std::vector<Peer> loadPeers(bool& damaged) const;
  // The list about to be changed; a damaged list is copied aside first.
  std::vector<Peer> peersForUpdate();
  void savePeers(const std::vector<Peer>& list);

  SecretStore& secrets_;
  UserDefaults& defaults_;
  const Clock& clock_;
  const std::string service_;
  const std::string defaultsKey_;

  std::mutex lock_;
  std::map<std::string, Key256> cache_;
};

template <>
struct Coding<PairingStore::Peer> {
  static constexpr auto shape = record<PairingStore::Peer>(
      field("id", &PairingStore::Peer::id), field("name", &PairingStore::Peer::name),
      field("pairedAt", &PairingStore::Peer::pairedAt));
};

}  // namespace tapdeck
