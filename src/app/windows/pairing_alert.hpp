#pragma once

#include <QPointer>
#include <QString>
#include <string>

#include "app/pairing_prompt.hpp"

class QMessageBox;

namespace tapdeck {

// The pairing question as a warning dialog titled "Tapdeck": the message, the informative
// text and the code in large fixed-width digits, "Allow" by default (Return), "Don’t Allow"
// on Escape or when the dialog is closed. The dialog is application-modal but does not block:
// Qt's loop, and so the main queue, keep running while it is up. Main thread only.
class PairingAlert final : public PairingPresenter {
 public:
  PairingAlert();
  ~PairingAlert() override;

  void present(const PairingRequest& request, Answer answer) override;
  void dismiss() override;

  // The open dialog, for tests and screenshots; null when none is open.
  QMessageBox* dialog() const;

 private:
  void finish(bool approved);

  QPointer<QMessageBox> dialog_;
  Answer answer_;
};

// A phone's name as the alert shows it: control characters, bidirectional controls and line
// breaks become U+FFFD, and a name longer than maxCharacters keeps its start and end around
// an ellipsis, so that no name can reorder, break or stretch the question.
QString alertSafeName(const std::string& name, int maxCharacters = 60);

}  // namespace tapdeck
