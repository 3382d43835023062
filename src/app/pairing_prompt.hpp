#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "server/pairing_request.hpp"

namespace tapdeck {

// For this long after a pairing question appears, the presenters ignore the keys, clicks and
// lines that would answer it: a Return meant for another window, or a line typed ahead, then
// answers nothing. As browsers do for their security prompts.
inline constexpr Duration pairingAnswerGuard = seconds(1.0);

// "123456" shown as "123 456".
std::string formattedPairingCode(const std::string& code);

// Where the pairing question is put to the user: the terminal when headless, a window with
// the desktop. Main thread only.
class PairingPresenter {
 public:
  using Answer = std::function<void(bool approved)>;

  virtual ~PairingPresenter() = default;

  // Shows the question. answer runs once, in a later turn of the main queue, unless
  // dismiss() comes first; a presenter asked again while a question is open answers the new
  // one with no.
  virtual void present(const PairingRequest& request, Answer answer) = 0;
  // Takes the open question away unanswered; does nothing when none is open.
  virtual void dismiss() = 0;
};

// One pairing question from creation to answer or withdrawal. The model holds at most one.
class PairingPrompt : public std::enable_shared_from_this<PairingPrompt> {
 public:
  PairingPrompt(PairingRequestPtr request, PairingPresenter& presenter)
      : request_(std::move(request)), presenter_(presenter) {}

  const PairingRequestPtr& request() const { return request_; }
  bool cancelled() const { return cancelled_; }

  // Asks the user. The answer goes to the request, whose respond() delivers it once, and
  // finished runs. A prompt cancelled before it runs shows nothing.
  void run(std::function<void()> finished);
  // The request was withdrawn: the question goes away and no answer is ever given.
  void cancel();

 private:
  PairingRequestPtr request_;
  PairingPresenter& presenter_;
  bool cancelled_ = false;
  bool shown_ = false;
};

}  // namespace tapdeck
