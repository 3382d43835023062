#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/files/private_json_file.hpp"
#include "transport/key256.hpp"

namespace tapdeck {

// What this device keeps about one host it has paired with.
struct ClientPairing {
  std::string macID;
  std::string macName;
  Key256 secret;
  std::string endpoint;  // "address:port" where the host was last reached, for choosing
};

// This device's identity and its pairings, in one owner-only JSON file in an owner-only
// directory, written atomically:
//
//   {"deviceID": "<UUID>", "pairings": [{"macID": ..., "macName": ..., "secret": "<Base64>",
//    "endpoint": "127.0.0.1:5000"}, ...]}
//
// Pairings are kept in the order they were last used, the latest last. A damaged file is
// kept aside (PrivateJsonFile) and the device starts afresh with a new identity. Secrets
// never leave this object except to the handshake. Not thread-safe; several processes may
// share the file: every change takes the file's lock and reads the file again first, so that
// pairings made by another run meanwhile are kept.
class ClientStore {
 public:
  // $XDG_DATA_HOME/tapdeck-remote/pairings.json
  static std::filesystem::path defaultPath();

  explicit ClientStore(std::filesystem::path file);

  // Reads the file; on first use creates the device identifier and saves it at once, so
  // that every later run presents the same one.
  Status load();

  const std::string& deviceID() const { return deviceID_; }
  const std::vector<ClientPairing>& pairings() const { return pairings_; }
  const std::filesystem::path& path() const { return file_.path(); }

  // The pairing to resume: the one with macID when given; otherwise the latest one last
  // reached at endpoint, otherwise the latest one of all.
  std::optional<ClientPairing> choose(const std::optional<std::string>& macID,
                                      const std::string& endpoint) const;

  // Adds the pairing, or replaces the one with the same macID, as the latest; saves. Both
  // read the file again first, so pairings() afterwards includes other runs' changes.
  Status store(ClientPairing pairing);
  // Marks the pairing with macID as reached at endpoint just now; saves.
  Status markUsed(const std::string& macID, const std::string& endpoint);

 private:
  // Reads the file into this object; false (and no pairings) when there is none.
  bool read();
  // Under the file's lock: reads it again, lets change edit the pairings (false: nothing to
  // save) and saves.
  Status update(const std::function<bool(std::vector<ClientPairing>&)>& change);
  Status save();

  PrivateJsonFile file_;
  std::string deviceID_;
  std::vector<ClientPairing> pairings_;
};

}  // namespace tapdeck
