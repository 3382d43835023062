/*
 * Gives the platform tests a throwaway home directory, environment variables that point into it,
 * and helpers to inspect the files left there. XdgTest builds the directory first, derives the XDG
 * paths from it, sets the variables and then hooks a sink into the shared "platform" logger.
 * Teardown runs the other way round, so the process gets its environment back before the directory
 * goes. Environment and logger belong to the whole process, so tests using this fixture cannot run
 * in parallel threads.
 */
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/temporary_directory.hpp"

namespace tapdeck::testing {

// Sets an environment variable (or unsets it, for nothing) and restores it on destruction.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, possibly after someone else had set it.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty when the variable was not set before, which differs from set to an empty string; the
  // destructor unsets it in the first case and writes "" back in the second.
  std::optional<std::string> old_;
};

// A private temporary home with XDG_CONFIG_HOME and XDG_DATA_HOME inside it (not yet
// created, as on a fresh account); removed afterwards. Also captures the "platform" log.
class XdgTest : public ::testing::Test {
 protected:
  // The initialisers depend on the order of the members below: configHome() and dataHome() read
  // xdg_, which needs root_, and the sink keeps a reference to log_. Reordering the members would
  // use them before they are built.
  XdgTest()
      : xdg_{root_.path()},
        home_("HOME", xdg_.home().string()),
        config_("XDG_CONFIG_HOME", configHome().string()),
        data_("XDG_DATA_HOME", dataHome().string()),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)) {
    logger("platform")->sinks().push_back(sink_);
  }
  // The logger outlives the test, so the sink must leave it here, while log_ still exists; a later
  // message would otherwise be written to a destroyed stream.
  ~XdgTest() override {
    auto& sinks = logger("platform")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  std::filesystem::path configHome() const { return xdg_.configHome(); }
  std::filesystem::path dataHome() const { return xdg_.dataHome(); }
  std::string logText() const { return log_.str(); }

 private:
  TemporaryDirectory root_{"tapdeck-xdg"};
  XdgHome xdg_;
  ScopedEnvironment home_;
  ScopedEnvironment config_;
  ScopedEnvironment data_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// A file that is missing or cannot be opened reads as an empty string, so a test that cares must
// check existence separately.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary, so the content is flushed and the file closed before the function
  // returns. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type and keeps the permission and special bits: 0100600 for a regular
  // file becomes 0600. A failed stat gives 0.
  return info.st_mode & 07777;
}

// The names in directory, without the "<file>.lock" files that writers of the stores lock.
inline std::set<std::string> namesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().extension() == ".lock") continue;
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace tapdeck::testing
