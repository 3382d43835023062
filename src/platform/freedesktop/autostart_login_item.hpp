#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/login_item.hpp"

namespace tapdeck {

// The login item as an XDG autostart entry, e.g. $XDG_CONFIG_HOME/autostart/tapdeck.desktop.
// It is on while the entry exists and is not marked Hidden=true.
class AutostartLoginItem final : public LoginItem {
 public:
  AutostartLoginItem(std::filesystem::path entryFile, std::filesystem::path executable);

  LoginItemStatus status() const override;
  Status registerItem() override;
  Status unregisterItem() override;

 private:
  std::filesystem::path entryFile_;
  std::filesystem::path executable_;
};

// The value of an Exec key that runs exactly program, with no arguments: the path is
// quoted and escaped so that no character of it can add arguments, expand a field code or
// reach a shell.
std::string desktopExecValue(std::string_view program);

}  // namespace tapdeck
