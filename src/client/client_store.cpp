#include "client/client_store.hpp"

#include <algorithm>
#include <utility>

#include "core/base64.hpp"
#include "core/uuid.hpp"
#include "platform/files/xdg_paths.hpp"

namespace tapdeck {
namespace {

using nlohmann::json;

std::optional<Key256> secretFrom(const json& value) {
  if (!value.is_string()) return std::nullopt;
  auto bytes = base64Decode(value.get<std::string>());
  if (!bytes) return std::nullopt;
  return Key256::fromBytes(*bytes);
}

bool isPairing(const json& entry) {
  return entry.is_object() && entry.value("macID", json()).is_string() &&
         entry.value("macName", json()).is_string() &&
         entry.value("endpoint", json("")).is_string() &&
         secretFrom(entry.value("secret", json())).has_value();
}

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
  pairings_.clear();
  auto document = file_.load();
  if (!document) {
    deviceID_ = Uuid::random().text();
    return save();
  }
  deviceID_ = (*document)["deviceID"].get<std::string>();
  for (const json& entry : document->value("pairings", json::array())) {
    pairings_.push_back(ClientPairing{
        .macID = entry["macID"].get<std::string>(),
        .macName = entry["macName"].get<std::string>(),
        .secret = *secretFrom(entry["secret"]),
        .endpoint = entry.value("endpoint", std::string()),
    });
  }
  return success();
}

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
  std::erase_if(pairings_, [&](const ClientPairing& p) { return p.macID == pairing.macID; });
  pairings_.push_back(std::move(pairing));
  return save();
}

Status ClientStore::markUsed(const std::string& macID, const std::string& endpoint) {
  auto found = std::find_if(pairings_.begin(), pairings_.end(),
                            [&](const ClientPairing& p) { return p.macID == macID; });
  if (found == pairings_.end()) return success();
  if (found->endpoint == endpoint && std::next(found) == pairings_.end()) return success();
  ClientPairing pairing = *found;
  pairing.endpoint = endpoint;
  return store(std::move(pairing));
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
