#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "app/line_reader.hpp"
#include "app/pairing_desk.hpp"
#include "app/pairing_prompt.hpp"

namespace tapdeck {

// The pairing question on a terminal, for the headless host. It writes the question to out:
//
//   (empty line)
//   Allow “NAME” to control this computer?
//   Check that your iPhone shows the same code. ...
//   123 456
//   Allow? [y/N]
//
// and takes the answer from the next line of input: a line starting with "y" or "Y" allows,
// any other line declines; it then writes "Allowed." or "Not allowed.". A line read within
// pairingAnswerGuard of the question (typed ahead, or meant for something else) answers
// nothing; the first such line makes it ask again. Input is read on a
// separate thread and handled on the main queue. A line that comes while no question is
// open is ignored. Once input has ended (a service's input is /dev/null) the questions stay
// open for `tapdeck --answer-pairing`, which answers through the desk, until they are withdrawn
// (the handshake's timeout does that); the first answer from either side counts. A withdrawn
// question ends with one line saying so.
// Control characters, bidirectional and other format controls in the phone's name are shown
// as U+FFFD, so a name cannot drive the terminal or reorder the question.
class TerminalPairingPresenter final
    : public PairingPresenter,
      public PairingDesk,
      public std::enable_shared_from_this<TerminalPairingPresenter> {
 public:
  // Reads answers from inputFd (not closed by the presenter), writes to out. Both must
  // outlive the presenter, and mainQueue must outlive it too.
  static std::shared_ptr<TerminalPairingPresenter> create(int inputFd, std::ostream& out,
                                                          SerialQueue& mainQueue);

  void present(const PairingRequest& request, Answer answer) override;
  void dismiss() override;

  std::optional<Question> openQuestion() const override;
  bool answer(std::uint64_t id, bool approved) override;

  // Use create().
  TerminalPairingPresenter(std::ostream& out, SerialQueue& mainQueue)
      : out_(out), mainQueue_(mainQueue) {}

 private:
  void handleLine(const std::string& line, TimePoint read);
  void handleEnd();
  void finish(bool approved, const char* line);

  std::ostream& out_;
  SerialQueue& mainQueue_;
  Answer open_;  // the open question's answer callback, empty when none is open
  std::string openName_;
  std::string openCode_;
  std::uint64_t openID_ = 0;
  TimePoint askedAt_;
  bool toldTooSoon_ = false;  // the open question has said once that it ignored a line
  bool inputEnded_ = false;
  std::unique_ptr<LineReader> reader_;
};

// The name as it may be written to a terminal: what utf::isDisruptive names, and what is not
// UTF-8, becomes U+FFFD.
std::string terminalSafe(const std::string& text);

}  // namespace tapdeck
