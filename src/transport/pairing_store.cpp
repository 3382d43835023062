/*
 * Keeps pairings in two places: secrets in the secret store behind an in-memory cache, and the
 * list of phones as encoded data in the user defaults. Both add() and remove() change the secret
 * first, under the lock, and touch the list only when that succeeded. List changes load the whole
 * list, edit it and save it back.
 */
#include "transport/pairing_store.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "protocol/coding.hpp"

namespace tapdeck {

PairingStore::PairingStore(SecretStore& secrets, UserDefaults& defaults, const Clock& clock,
                           std::string service)
    : secrets_(secrets),
      defaults_(defaults),
      clock_(clock),
      service_(std::move(service)),
      defaultsKey_(service_ + ".peers") {}

std::optional<Key256> PairingStore::secret(const std::string& deviceID) {
  // Held from the lookup to the cache insert, so a remove() cannot slip in between and leave a
  // deleted secret cached.
  std::lock_guard guard(lock_);
  if (auto cached = cache_.find(deviceID); cached != cache_.end()) return cached->second;
  auto data = secrets_.find(service_, deviceID);
  // A miss is not cached, so the next call asks the store again.
  if (!data) return std::nullopt;
  auto key = Key256::fromBytes(*data);
  if (!key) return std::nullopt;  // not a secret of ours
  cache_.insert_or_assign(deviceID, *key);
  return key;
}

std::vector<PairingStore::Peer> PairingStore::peers() const {
  bool damaged = false;
  return loadPeers(damaged);
}

std::vector<PairingStore::Peer> PairingStore::loadPeers(bool& damaged) const {
  damaged = false;
  const auto value = defaults_.value(defaultsKey_);
  // No stored value means no phones yet, which is not damage; a value of another type or one that
  // does not decode is.
  if (!value) return {};
  const Bytes* data = std::get_if<Bytes>(&*value);
  auto decoded = data ? decode<std::vector<Peer>>(ByteView(*data))
                      : Result<std::vector<Peer>>(DecodingError::typeMismatch);
  if (!decoded) {
    damaged = true;
    return {};
  }
  std::vector<Peer> list = std::move(decoded).value();
  // Newest first; phones with equal times keep their stored order.
  std::stable_sort(list.begin(), list.end(),
                   [](const Peer& a, const Peer& b) { return a.pairedAt > b.pairedAt; });
  return list;
}

Status PairingStore::add(const Key256& secret, const std::string& deviceID,
                         const std::string& name) {
  {
    std::lock_guard guard(lock_);
    // The pairing works for this run from the cache whatever the store says.
    cache_.insert_or_assign(deviceID, secret);
    const Bytes data(secret.bytes().begin(), secret.bytes().end());
    if (auto stored = secrets_.replace({service_, deviceID, "Tapdeck pairing: " + name, data});
        !stored) {
      logger("pairing")->warn("could not store the pairing secret: {}", stored.error().message());
      return stored;
    }
  }
  auto list = peersForUpdate();
  // Pairing the same phone again replaces its entry, so an id is listed once, with its latest name
  // and time.
  std::erase_if(list, [&](const Peer& peer) { return peer.id == deviceID; });
  list.push_back({deviceID, name, Date::fromTimePoint(clock_.wallNow())});
  savePeers(list);
  return success();
}

Status PairingStore::remove(const std::string& deviceID) {
  {
    std::lock_guard guard(lock_);
    auto removed = secrets_.remove(service_, deviceID);
    // A secret that is already gone counts as removed, so a leftover list entry or a secret held
    // only in the cache can still be cleared.
    if (!removed && removed.error() != PlatformError::notFound) {
      logger("pairing")->warn("could not delete the pairing secret, the phone stays paired: {}",
                              removed.error().message());
      return removed;
    }
    // Only after the store has let go of the secret; on a failed removal the cached copy stays, in
    // line with the phone staying paired.
    cache_.erase(deviceID);
  }
  auto list = peersForUpdate();
  std::erase_if(list, [&](const Peer& peer) { return peer.id == deviceID; });
  savePeers(list);
  return success();
}

std::vector<PairingStore::Peer> PairingStore::peersForUpdate() {
  bool damaged = false;
  auto list = loadPeers(damaged);
  if (damaged) {
    // The next save replaces the list; keep what was there for whoever wants to look.
    if (auto value = defaults_.value(defaultsKey_)) defaults_.setValue(damagedKey(), *value);
    logger("pairing")->warn("the list of paired phones was unreadable; kept aside under {}",
                            damagedKey());
  }
  return list;
}

void PairingStore::savePeers(const std::vector<Peer>& list) {
  auto text = encode(list);
  // A list that cannot be encoded clears the entry, which then reads as an empty list.
  if (!text) {
    defaults_.remove(defaultsKey_);
    return;
  }
  defaults_.setData(defaultsKey_, Bytes(text->begin(), text->end()));
}

std::string PairingStore::macIdentifier(const std::string& key) {
  // An existing identifier is returned unchanged, so it stays the same across runs as long as the
  // defaults keep it.
  if (auto existing = defaults_.stringForKey(key)) return *existing;
  std::string created = Uuid::random().text();
  defaults_.setString(key, created);
  return created;
}

}  // namespace tapdeck
