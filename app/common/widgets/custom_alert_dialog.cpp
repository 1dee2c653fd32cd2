#include "custom_alert_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "common/my_theme.h"

CustomAlertDialog::CustomAlertDialog(Options options, QWidget *parent) : QFrame(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("CustomAlertDialog"));
  setAttribute(Qt::WA_StyledBackground, true);
  // A click on the frame's own background leaves the keyboard with the field that has it: the frame
  // takes a click's focus (so that none goes on to the widgets under it) and hands it to the part
  // of the dialog that has it now, which thus keeps it without losing and regaining it.
  setFocusPolicy(Qt::ClickFocus);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
    QWidget *inside = now && now != this && isAncestorOf(now) ? now : nullptr;
    if (focusProxy() != inside) setFocusProxy(inside);
    if (inside) lastFocus_ = inside;
  });
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const bool hasActions = !options_.actions.isEmpty();
  if (options_.title) {
    auto *titleBox = new QVBoxLayout;
    titleBox->setContentsMargins(options_.titleInsets.value_or(MyTheme::dialogTitlePadding()));
    titleBox->addWidget(options_.title);
    column->addLayout(titleBox);
  }
  auto *contentBox = new QVBoxLayout;
  contentBox->setContentsMargins(MyTheme::dialogContentPadding(hasActions));
  if (options_.content) {
    options_.content->setMinimumSize(options_.minContentSize);
    options_.content->setMaximumSize(options_.maxContentSize);
    contentBox->addWidget(options_.content);
  }
  column->addLayout(contentBox);
  if (hasActions) {
    auto *row = new QHBoxLayout;
    row->setContentsMargins(MyTheme::dialogActionsPadding());
    row->setSpacing(0);
    row->addStretch(1);
    const QMargins gap = MyTheme::dialogButtonPadding();
    for (QWidget *action : options_.actions) {
      row->addSpacing(gap.left());
      row->addWidget(action);
    }
    column->addLayout(row);
  }
  qApp->installEventFilter(this);
}

CustomAlertDialog::~CustomAlertDialog() {
  if (qApp) qApp->removeEventFilter(this);
}

void CustomAlertDialog::showEvent(QShowEvent *event) {
  QFrame::showEvent(event);
  tabPressed_ = false;
  // Take the keyboard once the dialog is on screen, unless something inside already has it.
  QPointer<CustomAlertDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible()) return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == self || self->isAncestorOf(focus))) return;
    // Shown again (the tab page under it selected once more): the control that had the keyboard
    // gets it back, not the first one, nor the frame, which would let the keys fall.
    if (QWidget *last = self->lastFocus_; last && last->isVisible() && last->isEnabled()) {
      last->setFocus(Qt::OtherFocusReason);
      return;
    }
    for (QWidget *w : self->findChildren<QWidget *>()) {
      if (w->property("autofocus").toBool() && w->isVisible() && w->isEnabled()) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
    self->setFocus(Qt::OtherFocusReason);
  });
}

bool CustomAlertDialog::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto *widget = qobject_cast<QWidget *>(watched);
  if (!widget || !isVisible() || (widget != this && !isAncestorOf(widget))) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  // A field that handles its own Escape and main Enter (a multi-line note) gets them first.
  if (widget->property("cvOwnKeys").toBool() &&
      (key->key() == Qt::Key_Escape ||
       ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::KeypadModifier))))
    return false;
  return handleKey(widget, key);
}

bool CustomAlertDialog::handleKey(QWidget *target, QKeyEvent *event) {
  const bool down = event->type() == QEvent::KeyPress;
  switch (event->key()) {
    case Qt::Key_Escape:
      if (down && options_.onCancel) options_.onCancel();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (tabPressed_) {
        // After Tab the key belongs to what has the focus: a button is pressed (the dialog's
        // buttons do not take Enter themselves; a tag chip or a password's eye is one too), a
        // field marked to submit submits. A check box is a field here: Enter there submits.
        if (auto *button = qobject_cast<QAbstractButton *>(target);
            button && !qobject_cast<QCheckBox *>(target) && !qobject_cast<QRadioButton *>(target)) {
          if (down && button->isEnabled()) button->click();
          return true;
        }
        if (!options_.onSubmit || !submitsAfterTab(target)) return false;
      } else if (!options_.onSubmit) {
        return false;
      }
      if (down) options_.onSubmit();
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (down) {
        tabPressed_ = true;
        // Shift+Tab arrives as Backtab, or as Tab with Shift held on some keyboards.
        const bool backwards = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        focusNext(backwards ? -1 : 1);
      }
      return true;
    default:
      return false;
  }
}

bool CustomAlertDialog::submitsAfterTab(QWidget *target) const {
  // A multi-line text keeps its Enter for new lines.
  if (qobject_cast<QPlainTextEdit *>(target) || qobject_cast<QTextEdit *>(target)) return false;
  // The mark may sit on the control, on a part of the dialog around it, or on the dialog itself:
  // controls made later inside a marked part (a password's own field, a box added by a rebuild)
  // submit as well.
  for (QWidget *w = target; w; w = w == this ? nullptr : w->parentWidget())
    if (w->property(kSubmitsDialog).toBool()) return true;
  return false;
}

void CustomAlertDialog::focusNext(int step) {
  QList<QWidget *> chain;
  for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
      chain << w;
  }
  if (chain.isEmpty()) return;
  const qsizetype size = chain.size();
  const qsizetype at = chain.indexOf(QApplication::focusWidget());
  // From outside the chain (the frame itself has the keys) Tab goes to the first, Shift+Tab to the last.
  const qsizetype next = at < 0 ? (step > 0 ? 0 : size - 1) : ((at + step) % size + size) % size;
  chain.at(next)->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}
