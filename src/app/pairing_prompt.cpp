/*
 * Carries a pairing question to the presenter and its answer back to the request, unless the
 * prompt was cancelled or destroyed in the meantime.
 */
#include "app/pairing_prompt.hpp"

namespace tapdeck {

std::string formattedPairingCode(const std::string& code) {
  if (code.size() < 3) return code;
  return code.substr(0, 3) + " " + code.substr(code.size() - 3);
}

void PairingPrompt::run(std::function<void()> finished) {
  if (cancelled_ || shown_) return;
  shown_ = true;
  presenter_.present(*request_,
                     [weak = weak_from_this(), finished = std::move(finished)](bool approved) {
                       auto self = weak.lock();
                       if (!self || self->cancelled_) return;
                       self->request_->respond(approved);
                       if (finished) finished();
                     });
}

void PairingPrompt::cancel() {
  if (cancelled_) return;
  // Set before dismiss(), so that an answer still on its way is dropped and finished never runs.
  cancelled_ = true;
  if (shown_) presenter_.dismiss();
}

}  // namespace tapdeck
