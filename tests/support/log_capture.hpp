/*
 * Adds a string-backed sink to a category's logger on construction and takes it off again on
 * destruction, so tests can search the text written in between. The logger's own level still
 * decides which messages arrive.
 */
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "core/log.hpp"

namespace tapdeck::testing {

// Keeps what one log category writes while it lives, for tests that count log lines.
class LogCapture {
 public:
  explicit LogCapture(std::string category)
      : category_(std::move(category)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    logger(category_)->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger(category_)->sinks();
    // Removes only this capture's sink; the logger's others stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // How many lines hold part.
  int linesWith(const std::string& part) const {
    std::istringstream lines(text());
    int count = 0;
    // A line counts once, however often part occurs in it.
    for (std::string line; std::getline(lines, line);) count += line.find(part) != line.npos;
    return count;
  }
  std::string text() const {
    sink_->flush();
    return text_.str();
  }

 private:
  const std::string category_;
  std::ostringstream text_;
  // Must stay declared after text_, because the sink is built with a reference to that stream.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace tapdeck::testing
