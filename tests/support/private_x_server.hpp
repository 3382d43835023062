#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace tapdeck::testing {

inline constexpr const char* xvfb = "/usr/bin/Xvfb";

// Xvfb on a display picked at random from a wide range (reported through -displayfd once it
// accepts connections), or on the given one; size is the screen's, width x height in pixels.
// Not the lowest free number, as Xvfb would pick: tests that stop their server and start it
// again on the same number would often find another test's server there.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::optional<std::string>& display = std::nullopt,
                          const std::string& size = "1280x800") {
    if (display) {
      start(*display, size);
      return;
    }
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> number(100, 999);
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
      start(":" + std::to_string(number(random)), size);  // taken: Xvfb exits at once
    }
  }
  ~PrivateXServer() { stop(); }

  // Empty when the server did not come up.
  const std::string& display() const { return display_; }
  void stop() {
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
  }

  // Runs a client program on this display to its end; its exit status.
  std::optional<int> run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments, {{"DISPLAY", display_}});
    return child.wait(std::chrono::seconds(30));
  }

 private:
  void start(const std::string& display, const std::string& size) {
    std::vector<std::string> arguments{display};
    for (const char* word : {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0"}) {
      arguments.emplace_back(word);
    }
    arguments.push_back(size + "x24");
    process_ = std::make_unique<ChildProcess>(xvfb, arguments);
    if (process_->waitForOutput(ChildProcess::Stream::out, "\n", std::chrono::seconds(20))) {
      std::string number = process_->output(ChildProcess::Stream::out);
      number.erase(number.find('\n'));
      display_ = ":" + number;
    }
  }

  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace tapdeck::testing
