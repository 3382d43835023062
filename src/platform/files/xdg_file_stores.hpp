#pragma once

#include <memory>

#include "platform/files/xdg_paths.hpp"
#include "platform/secret_store.hpp"
#include "platform/user_defaults.hpp"

namespace tapdeck {

// The host's settings and secrets in their files under the XDG directories:
// $XDG_CONFIG_HOME/tapdeck/defaults.json and $XDG_DATA_HOME/tapdeck/keychain.json. Every
// backend that keeps them on disk takes them from here, so that a phone paired under one
// backend resumes under another.
struct XdgFileStores {
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<SecretStore> secrets;
};

XdgFileStores makeXdgFileStores(const XdgPaths& paths = XdgPaths::fromEnvironment());

}  // namespace tapdeck
