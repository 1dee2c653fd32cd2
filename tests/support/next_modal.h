// A look at the next modal dialog, for a dialog that waits for its answer in a loop of its own:
// made before the call that opens the dialog, it finds the dialog once it shows, hands it to the
// look, and then dismisses it, so that the call returns.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace cvtest {

class NextModal {
 public:
  explicit NextModal(std::function<void(QDialog *)> look) {
    QObject::connect(&poll_, &QTimer::timeout, [this, look = std::move(look)] {
      auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      poll_.stop();
      seen_ = true;
      look(dialog);
      dialog->reject();
    });
    poll_.start(20);
  }
  // Whether a dialog showed (and was looked at).
  bool seen() const { return seen_; }

 private:
  QTimer poll_;
  bool seen_ = false;
};

}  // namespace cvtest
