// The buttons of dialogs: filled (the primary look) or outlined (the secondary look).
#pragma once

#include <QFont>
#include <QIcon>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace cv {
class WindowContext;
}

struct DialogButtonOptions {
  // Without an action the button is disabled.
  std::function<void()> onPressed;
  QIcon icon;
  // Draws the icon in the theme's button text colour: for the style's single-colour glyphs, such
  // as the close cross, which it draws black in either theme (all but invisible on a dark button).
  bool themedIcon = false;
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
// Enter in the content submits the dialog also once Tab has moved the focus: a second field is
// reached with Tab, and Enter there did nothing at all. A multi-line text keeps its Enter for new
// lines. okCancelDialog does this itself; every other dialog with a submit and a control in its
// content that takes the focus (a field, a check box, a list) calls it on its content.
void submitFromContent(QWidget *content);

// Object names of a dialog made by okCancelDialog and of its buttons; an empty name is left unset.
struct OkCancelNames {
  OkCancelNames(QString dialogName = {}, QString okName = {}, QString cancelName = {})
      : dialog(std::move(dialogName)), ok(std::move(okName)), cancel(std::move(cancelName)) {}
  QString dialog, ok, cancel;
};
// A dialog of the usual kind: `title` (may be null) above `content`, Cancel and OK below; Enter
// submits (from the content's controls also after Tab; on a focused button it presses that
// button) and Escape cancels. `buttons`, when given, receives Cancel and OK in that order.
CustomAlertDialog *okCancelDialog(cv::WindowContext &ctx, QWidget *title, QWidget *content, std::function<void()> submit,
                                  std::function<void()> cancel, const OkCancelNames &names = {},
                                  QList<QPushButton *> *buttons = nullptr);
// Gives an existing button the filled or outlined look.
void setDialogButtonLook(QPushButton *button, bool outlined);
