// The end-of-connection note: the dialog that replaces the close confirmation (or the final error
// box) of a session when the organisation's server keeps an audit record, and its note field.
#pragma once

#include <QFuture>
#include <QPlainTextEdit>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class FFI;
namespace cv {
class WindowContext;
}

// The multi-line note field (at most 256 characters). Enter adds a line break at the caret,
// Escape runs the escape action; every other key (numpad Enter too) goes on to the dialog.
class NoteTextField : public QPlainTextEdit {
  Q_OBJECT
 public:
  static constexpr int kMaxLength = 256;
  NoteTextField(cv::WindowContext &ctx, std::function<void()> onEscape, QWidget *parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;

 private:
  std::function<void()> onEscape_;
};
NoteTextField *buildNoteTextField(cv::WindowContext &ctx, std::function<void()> onEscape);

struct ConnEndNoteTimings {
  // How long OK waits for the upload before it closes the dialog anyway; tests shorten it.
  static inline int uploadTimeoutMs = 6000;
};

// Asks for the note when it may be asked (see allowAskForNoteAtEndOfConnection). Without `type` the
// dialog stands for the user's own close and offers Cancel. Completes with true when the user
// cancelled closing; false otherwise (also when no dialog was shown, or it was closed from outside).
// A note that could not be uploaded is logged and shown as the red toast "Failed".
QFuture<bool> showConnEndAuditDialogCloseCanceled(const std::shared_ptr<FFI> &ffi, std::optional<QString> text = {},
                                                  std::optional<QString> title = {}, std::optional<QString> type = {});
