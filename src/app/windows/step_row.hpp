#pragma once

#include <QWidget>

class QLabel;

namespace tapdeck {

// One step of the welcome window's checklist: a round badge with its number (a tick once
// done), its title and detail, and an accessory (a button) offered only while not done.
class StepRow final : public QWidget {
  Q_OBJECT

 public:
  // The texts are already translated; the row takes over accessory, which may be null.
  StepRow(int number, const QString& title, const QString& detail, QWidget* accessory,
          QWidget* parent = nullptr);

  void setDone(bool done);

 private:
  int number_;
  QLabel* badge_;
  QWidget* accessory_;
};

}  // namespace tapdeck
