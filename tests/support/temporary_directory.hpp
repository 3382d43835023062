#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tapdeck::testing {

// A fresh private directory under the system's temporary directory, removed with everything
// in it on destruction.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix = "tapdeck") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The home and XDG directories of one pretend user account inside root, for a child
// process: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR (created 0700, as a
// login session has it; the others appear when the program first writes).
struct XdgHome {
  std::filesystem::path root;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path configHome() const { return root / "config"; }
  std::filesystem::path dataHome() const { return root / "data"; }
  std::filesystem::path runtimeDir() const { return root / "runtime"; }

  std::map<std::string, std::string> environment() const {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(runtimeDir());
    ::chmod(runtimeDir().c_str(), 0700);
    return {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", configHome().string()},
            {"XDG_DATA_HOME", dataHome().string()},
            {"XDG_RUNTIME_DIR", runtimeDir().string()}};
  }
};

}  // namespace tapdeck::testing
