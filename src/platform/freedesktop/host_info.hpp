#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_info.hpp"

namespace tapdeck {

// The computer's name: the pretty host name that the system keeps in machineInfo (the
// name the user gave the computer), else the kernel's host name.
class LinuxHostInfo final : public HostInfo {
 public:
  LinuxHostInfo(std::filesystem::path machineInfo, std::string appVersion)
      : machineInfo_(std::move(machineInfo)), appVersion_(std::move(appVersion)) {}

  std::optional<std::string> computerName() const override;
  std::string appVersion() const override { return appVersion_; }

 private:
  std::filesystem::path machineInfo_;
  std::string appVersion_;
};

// The PRETTY_HOSTNAME value of a machine-info text (shell-style KEY=VALUE lines, values
// optionally quoted); nothing when absent or empty.
std::optional<std::string> prettyHostname(std::string_view machineInfo);

}  // namespace tapdeck
