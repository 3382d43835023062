#pragma once

#include <QPointer>
#include <QString>
#include <string>

#include "app/pairing_prompt.hpp"

class QMessageBox;

namespace tapdeck {

// The pairing question as a warning dialog titled "Tapdeck": the message, the informative
// text and the code in large fixed-width digits, "Allow" by default (Return), "Don’t Allow"
// on Escape or when the dialog is closed. For pairingAnswerGuard after it is shown it ignores
// keys and clicks: it takes the focus, and a Return typed for another window must not allow a
// stranger. The dialog is application-modal but does not block: Qt's loop, and so the main
// queue, keep running while it is up. Main thread only.
class PairingAlert final : public PairingPresenter {
 public:
  // clock: the main queue's, which must outlive the alert.
  explicit PairingAlert(const Clock& clock);
  ~PairingAlert() override;

  void present(const PairingRequest& request, Answer answer) override;
  void dismiss() override;

  // The open dialog, for tests and screenshots; null when none is open.
  QMessageBox* dialog() const;

 private:
  void finish(bool approved);

  const Clock& clock_;
  QPointer<QMessageBox> dialog_;
  Answer answer_;
};

// A phone's name as the alert shows it: control characters, bidirectional controls and line
// breaks become U+FFFD, and a name longer than maxCharacters keeps its start and end around
// an ellipsis, so that no name can reorder, break or stretch the question.
QString alertSafeName(const std::string& name, int maxCharacters = 60);

}  // namespace tapdeck
