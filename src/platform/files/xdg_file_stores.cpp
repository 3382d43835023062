/*
 * Builds both stores under the given base directories; their constructors read the files at once,
 * so the stores come back already loaded.
 */
#include "platform/files/xdg_file_stores.hpp"

#include "platform/files/file_secret_store.hpp"
#include "platform/files/file_user_defaults.hpp"

namespace tapdeck {

XdgFileStores makeXdgFileStores(const XdgPaths& paths) {
  return {
      .defaults =
          std::make_unique<FileUserDefaults>(paths.configHome / "tapdeck" / "defaults.json"),
      .secrets = std::make_unique<FileSecretStore>(paths.dataHome / "tapdeck" / "keychain.json"),
  };
}

}  // namespace tapdeck
