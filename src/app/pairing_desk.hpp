#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tapdeck {

// The open pairing question as another process sees it, so that a host without a terminal (a
// service) can still be answered: `tapdeck --answer-pairing` asks the running host through its
// local socket. Main thread only.
class PairingDesk {
 public:
  struct Question {
    std::uint64_t id = 0;    // tells the questions apart, so an answer never reaches a later one
    std::string deviceName;  // safe to write to a terminal
    std::string code;        // as shown: "123 456"
  };

  virtual ~PairingDesk() = default;

  virtual std::optional<Question> openQuestion() const = 0;
  // Answers the question id; false when it is no longer open (answered, withdrawn, timed out).
  virtual bool answer(std::uint64_t id, bool approved) = 0;
};

}  // namespace tapdeck
