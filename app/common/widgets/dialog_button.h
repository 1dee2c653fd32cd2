// The buttons of dialogs: filled (the primary look) or outlined (the secondary look).
#pragma once

#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

namespace cv {
class WindowContext;
}

struct DialogButtonOptions {
  // Without an action the button is disabled.
  std::function<void()> onPressed;
  QIcon icon;
  bool isOutline = false;
  std::optional<QFont> style;
  // Extra style-sheet rules merged into a filled button's look (not applied to outlined buttons).
  QString buttonStyle;
};

// Options of an outlined button that runs `onPressed`, and of a filled one with extra style rules.
DialogButtonOptions outlinedAction(std::function<void()> onPressed);
DialogButtonOptions filledAction(std::function<void()> onPressed, const QString &buttonStyle = {});

// A dialog button whose label is the translated `label`.
QPushButton *dialogButton(cv::WindowContext &ctx, const QString &label, DialogButtonOptions options = {});

class CustomAlertDialog;
class QWidget;
// A dialog of the usual kind: `title` above `content`, Cancel and OK below; Enter submits and
// Escape cancels. The dialog is named `objectName`, its OK button `okName`.
CustomAlertDialog *okCancelDialog(cv::WindowContext &ctx, QWidget *title, QWidget *content, std::function<void()> submit,
                                  std::function<void()> cancel, const QString &objectName, const QString &okName);
// Gives an existing button the filled or outlined look.
void setDialogButtonLook(QPushButton *button, bool outlined);
