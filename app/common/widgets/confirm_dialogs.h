// Two small dialogs of the main window, shown in its global session object's dialogs: a delete
// confirmation and a rename. Both return as soon as the dialog is shown; what the user decides
// reaches the caller through the callbacks only.
#pragma once

#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

// Title: a red delete icon and `title` (composed and translated by the caller). OK awaits
// `onDelete` and then closes; while it runs the dialog stays, and when it fails (throws) the
// dialog stays open, so the user may try again or cancel. Cancel and Escape call nothing.
void deleteConfirmDialog(cv::WindowContext &ctx, std::function<QCoro::Task<>()> onDelete, const QString &title);

struct RenameDialogOptions {
  // Checks the typed text (as typed, with its blanks): an error text keeps the dialog open.
  std::function<QString(const QString &)> validator;
  // Runs on Cancel and Escape, before the dialog closes.
  std::function<void()> onCancel;
};

// "Rename" with one "Name" field holding `oldName`. OK and Enter pass the text trimmed of
// surrounding blanks to `onSubmit` (not awaited) and close.
void renameDialog(cv::WindowContext &ctx, const QString &oldName, std::function<void(const QString &)> onSubmit,
                  RenameDialogOptions options = {});
