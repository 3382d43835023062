#pragma once

#include <QLabel>

namespace tapdeck {

// One line of plain text that never asks for more width than it is given: what does not fit
// ends in "…". For texts from outside (a phone's name, a system error), which may be of any
// length and must never be read as markup.
class ElidedLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The whole text; text() is the part shown.
  void setFullText(const QString& text);
  const QString& fullText() const { return fullText_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();

  QString fullText_;
};

}  // namespace tapdeck
