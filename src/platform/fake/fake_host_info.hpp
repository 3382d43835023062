/*
 * Answers with the computer name and version given to the constructor or last set, so a test can
 * change either midway. Nothing is locked, so a setter must not run while another thread reads.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/host_info.hpp"

namespace tapdeck {

class FakeHostInfo final : public HostInfo {
 public:
  FakeHostInfo(std::optional<std::string> computerName, std::string appVersion)
      : computerName_(std::move(computerName)), appVersion_(std::move(appVersion)) {}

  std::optional<std::string> computerName() const override { return computerName_; }
  std::string appVersion() const override { return appVersion_; }

  void setComputerName(std::optional<std::string> name) { computerName_ = std::move(name); }
  void setAppVersion(std::string version) { appVersion_ = std::move(version); }

 private:
  std::optional<std::string> computerName_;
  std::string appVersion_;
};

}  // namespace tapdeck
