// The frame of every dialog: an optional title, the content in a box at most 500 wide, the action
// buttons, and the keyboard: Escape cancels, Enter submits until Tab has been pressed, Tab moves
// the focus within the dialog and Shift+Tab back. After Tab, Enter presses the focused button (a
// tag chip, a password's eye; not a check box or radio button, which count as fields), and
// submits from a control that has the property kSubmitsDialog set, or lies inside a part of the
// dialog that has it (a multi-line text keeps its Enter). A control with the property "cvOwnKeys"
// set handles its own Escape and main Enter (numpad Enter still reaches the frame). Shown, it takes
// the keyboard; shown again (its tab page selected once more), it gives it back to the control
// inside that had it.
#pragma once

#include <QFrame>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QSize>
#include <functional>
#include <optional>

class CustomAlertDialog : public QFrame {
  Q_OBJECT
 public:
  // A control with this property set, or inside a part of the dialog with it set, submits the
  // dialog with Enter also after Tab was pressed.
  static constexpr const char *kSubmitsDialog = "cvSubmitsDialog";

  struct Options {
    QWidget *title = nullptr;
    std::optional<QMargins> titleInsets;
    QWidget *content = nullptr;
    QList<QWidget *> actions;
    QSize minContentSize{0, 0};
    QSize maxContentSize{500, QWIDGETSIZE_MAX};
    std::function<void()> onSubmit;
    std::function<void()> onCancel;
  };

  explicit CustomAlertDialog(Options options, QWidget *parent = nullptr);
  ~CustomAlertDialog() override;

  bool tabPressed() const { return tabPressed_; }
  QWidget *content() const { return options_.content; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  bool handleKey(QWidget *target, QKeyEvent *event);
  bool submitsAfterTab(QWidget *target) const;
  void focusNext(int step);
  Options options_;
  bool tabPressed_ = false;
  QPointer<QWidget> lastFocus_;  // the control inside that had the keyboard last
};
