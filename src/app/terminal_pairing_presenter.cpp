/*
 * Holds one pairing question at a time and settles it from either of two sides: a typed line in
 * handleLine(), or answer() called with the question's id. Both end in finish(), which empties
 * open_, so open_ alone tells whether a question is pending, and whichever side comes second finds
 * nothing to answer. dismiss() empties it too, but without calling the callback.
 */
#include "app/terminal_pairing_presenter.hpp"

#include <algorithm>
#include <utility>

#include "app/host_texts.hpp"
#include "core/utf.hpp"
#include "core/weak_call.hpp"
#include "input/unicode_text.hpp"

namespace tapdeck {
namespace {

constexpr const char* allowedLine = "Allowed.";
constexpr const char* declinedLine = "Not allowed.";
constexpr const char* tooSoonLines =
    "That line came too soon after the question and was ignored.\nAllow? [y/N]";
constexpr const char* noInputLine =
    "No more input here: answer with “tapdeck --answer-pairing” in a terminal.";

}  // namespace

std::string terminalSafe(const std::string& text) {
  // Decoding replaces what is not UTF-8 with U+FFFD already.
  std::u32string shown = unicode::decodeUtf8(text);
  std::replace_if(shown.begin(), shown.end(), utf::isDisruptive, utf::replacementCharacter);
  return utf::encodeUtf8(shown);
}

std::shared_ptr<TerminalPairingPresenter> TerminalPairingPresenter::create(int inputFd,
                                                                           std::ostream& out,
                                                                           SerialQueue& mainQueue) {
  auto presenter = std::make_shared<TerminalPairingPresenter>(out, mainQueue);
  std::weak_ptr<TerminalPairingPresenter> weak = presenter;
  // The reader is made after the presenter because its callbacks need a weak pointer to it. A
  // strong one would form a cycle, since the presenter owns the reader.
  presenter->reader_ = std::make_unique<LineReader>(
      inputFd, mainQueue, weakCall(weak, &TerminalPairingPresenter::handleLine),
      weakCall(weak, &TerminalPairingPresenter::handleEnd));
  return presenter;
}

void TerminalPairingPresenter::present(const PairingRequest& request, Answer answer) {
  // A second question is declined and the first stays open. The refusal is posted, so that the
  // caller's callback does not run before present() has returned.
  if (open_) {
    mainQueue_.post([answer = std::move(answer)] { answer(false); });
    return;
  }
  openName_ = terminalSafe(request.deviceName());
  openCode_ = formattedPairingCode(request.code());
  // A new id for each question: an answer meant for question 1 that arrives once question 2 is
  // open fails the comparison in answer() and settles nothing.
  ++openID_;
  out_ << '\n'
       << texts::pairingMessage(openName_) << '\n'
       << texts::pairingInformative << '\n'
       << openCode_ << '\n'
       << "Allow? [y/N]" << std::endl;
  if (inputEnded_) out_ << noInputLine << std::endl;
  open_ = std::move(answer);
  askedAt_ = mainQueue_.clock().now();
  toldTooSoon_ = false;
}

void TerminalPairingPresenter::dismiss() {
  if (!open_) return;
  open_ = nullptr;
  out_ << "The request from \u201C" << openName_ << "\u201D was withdrawn." << std::endl;
}

void TerminalPairingPresenter::handleLine(const std::string& line, TimePoint read) {
  if (!open_) return;
  // A line read exactly at askedAt_ + pairingAnswerGuard already counts as an answer.
  if (read < askedAt_ + pairingAnswerGuard) {
    if (!std::exchange(toldTooSoon_, true)) out_ << tooSoonLines << std::endl;
    return;
  }
  // Only the first character counts: "yes" allows, while " y" with its leading space and an empty
  // line decline.
  const bool approved = !line.empty() && (line[0] == 'y' || line[0] == 'Y');
  finish(approved, approved ? allowedLine : declinedLine);
}

void TerminalPairingPresenter::handleEnd() {
  inputEnded_ = true;
  if (open_) out_ << noInputLine << std::endl;
}

std::optional<PairingDesk::Question> TerminalPairingPresenter::openQuestion() const {
  if (!open_) return std::nullopt;
  return Question{openID_, openName_, openCode_};
}

bool TerminalPairingPresenter::answer(std::uint64_t id, bool approved) {
  if (!open_ || id != openID_) return false;
  finish(approved, approved ? "Allowed (answered from another terminal)."
                            : "Not allowed (answered from another terminal).");
  return true;
}

void TerminalPairingPresenter::finish(bool approved, const char* line) {
  out_ << line << std::endl;
  // Emptied before the call, so that a callback which presents the next question finds none open
  // and its question is not wiped out afterwards.
  auto answer = std::exchange(open_, nullptr);
  answer(approved);
}

}  // namespace tapdeck
