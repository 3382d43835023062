/*
 * Holds the device identifier and pairings in memory and mirrors them to one JSON file. Changes go
 * through update, which locks the file, reads it again, edits the list and saves. List position is
 * the only record of recency, so store and markUsed put an entry at the end and choose searches
 * from there. load has to run first, because a save writes whatever identifier the object holds.
 */
#include "client/client_store.hpp"

#include <algorithm>
#include <utility>

#include "core/base64.hpp"
#include "core/uuid.hpp"
#include "platform/files/xdg_paths.hpp"

namespace tapdeck {
namespace {

using nlohmann::json;

// The type is tested before get, which would throw on a mismatch, so a value of the wrong type or
// bad Base64 gives nothing.
std::optional<Key256> secretFrom(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = base64Decode(value.get<std::string>());
  if (!bytes) return std::nullopt;
  return Key256::fromBytes(*bytes);
}

// The defaults decide what is required: a missing macID, macName or secret becomes null and fails,
// while a missing endpoint becomes an empty string and passes.
bool isPairing(const json& entry) {
  return entry.is_object() && entry.value("macID", json()).is_string() &&
         entry.value("macName", json()).is_string() &&
         entry.value("endpoint", json("")).is_string() &&
         secretFrom(entry.value("secret", json())).has_value();
}

// A single bad entry rejects the whole document, whereas absent pairings count as an empty list.
// The object test comes first because value() throws on other types.
bool isDocument(const json& document) {
  if (!document.is_object()) return false;
  const json& id = document.value("deviceID", json());
  const json& pairings = document.value("pairings", json::array());
  return id.is_string() && !id.get<std::string>().empty() && pairings.is_array() &&
         std::all_of(pairings.begin(), pairings.end(), isPairing);
}

}  // namespace

std::filesystem::path ClientStore::defaultPath() {
  return XdgPaths::fromEnvironment().dataHome / "tapdeck-remote" / "pairings.json";
}

ClientStore::ClientStore(std::filesystem::path file)
    : file_(std::move(file), "pairings", isDocument) {}

Status ClientStore::load() {
  // Under the lock, so that two first runs at once agree on one identifier. Without it (a
  // read-only directory) the file, always whole, is read anyway.
  auto held = file_.lock();
  deviceID_.clear();
  if (!read()) {
    deviceID_ = Uuid::random().text();
    return save();
  }
  return success();
}

bool ClientStore::read() {
  auto document = file_.load();
  if (!document) {
    pairings_.clear();
    return false;
  }
  // The unchecked reads from here on, including the dereferenced secret, rest on isDocument, given
  // to file_ in the constructor, having accepted the document.
  deviceID_ = (*document)["deviceID"].get<std::string>();
  pairings_.clear();
  for (const json& entry : document->value("pairings", json::array())) {
    pairings_.push_back(ClientPairing{
        .macID = entry["macID"].get<std::string>(),
        .macName = entry["macName"].get<std::string>(),
        .secret = *secretFrom(entry["secret"]),
        .endpoint = entry.value("endpoint", std::string()),
    });
  }
  return true;
}

// With A at h:1, B at h:2 and C at h:1 stored in that order, endpoint h:1 gives C, h:2 gives B,
// and h:3 falls back to C. A macID that is not stored gives nothing, without trying the endpoint.
std::optional<ClientPairing> ClientStore::choose(const std::optional<std::string>& macID,
                                                 const std::string& endpoint) const {
  auto latest = [&](auto predicate) -> std::optional<ClientPairing> {
    auto found = std::find_if(pairings_.rbegin(), pairings_.rend(), predicate);
    if (found == pairings_.rend()) return std::nullopt;
    return *found;
  };
  if (macID) return latest([&](const ClientPairing& p) { return p.macID == *macID; });
  if (auto there = latest([&](const ClientPairing& p) { return p.endpoint == endpoint; })) {
    return there;
  }
  return latest([](const ClientPairing&) { return true; });
}

Status ClientStore::store(ClientPairing pairing) {
  return update([&](std::vector<ClientPairing>& pairings) {
    // Erasing first keeps macID unique, and has to precede the move below because the predicate
    // reads pairing.macID.
    std::erase_if(pairings, [&](const ClientPairing& p) { return p.macID == pairing.macID; });
    pairings.push_back(std::move(pairing));
    return true;
  });
}

Status ClientStore::markUsed(const std::string& macID, const std::string& endpoint) {
  return update([&](std::vector<ClientPairing>& pairings) {
    auto found = std::find_if(pairings.begin(), pairings.end(),
                              [&](const ClientPairing& p) { return p.macID == macID; });
    if (found == pairings.end()) return false;
    // Already the latest, at the same endpoint: nothing would change, so the file is not
    // rewritten.
    if (found->endpoint == endpoint && std::next(found) == pairings.end()) return false;
    // Taken out before the erase, which invalidates found.
    ClientPairing pairing = std::move(*found);
    pairings.erase(found);
    pairing.endpoint = endpoint;
    pairings.push_back(std::move(pairing));
    return true;
  });
}

// The lock is held until return, covering the read, the change and the save. Unlike load, this
// gives up when the lock cannot be had, before change runs.
Status ClientStore::update(const std::function<bool(std::vector<ClientPairing>&)>& change) {
  auto held = file_.lock();
  if (!held) return held.error();
  // Another run may have paired or resumed since this one read the file. A file that has
  // gone keeps this run's identifier.
  read();
  if (!change(pairings_)) return success();
  return save();
}

Status ClientStore::save() {
  json pairings = json::array();
  for (const auto& pairing : pairings_) {
    pairings.push_back({{"macID", pairing.macID},
                        {"macName", pairing.macName},
                        {"secret", base64Encode(pairing.secret.bytes())},
                        {"endpoint", pairing.endpoint}});
  }
  return file_.save(json{{"deviceID", deviceID_}, {"pairings", std::move(pairings)}});
}

}  // namespace tapdeck
