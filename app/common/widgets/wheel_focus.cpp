#include "common/widgets/wheel_focus.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace {

// Lets a wheel event past an unfocused control: ignored, a wheel from the mouse goes on to the
// control's parents.
class UnfocusedWheelPasser : public QObject {
 public:
  explicit UnfocusedWheelPasser(QWidget *control) : QObject(control) { control->installEventFilter(this); }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::Wheel || static_cast<QWidget *>(watched)->hasFocus()) return false;
    event->ignore();
    return true;
  }
};

bool changesWithTheWheel(const QWidget *w) {
  // A scroll bar's wheel scrolls, which is what the wheel is for.
  if (qobject_cast<const QScrollBar *>(w)) return false;
  return qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
         qobject_cast<const QComboBox *>(w);
}

constexpr const char *kWheelCovered = "cvWheelOnlyWhenFocused";

void coverWheelControl(QWidget *control) {
  if (control->property(kWheelCovered).toBool()) return;
  control->setProperty(kWheelCovered, true);
  // Wheel focus would hand the control the focus at the first turn, and the turn with it.
  if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
  new UnfocusedWheelPasser(control);
}

}  // namespace

namespace cv {

void takeWheelOnlyWhenFocused(QWidget *root) {
  if (!root) return;
  if (changesWithTheWheel(root)) coverWheelControl(root);
  for (QWidget *w : root->findChildren<QWidget *>())
    if (changesWithTheWheel(w)) coverWheelControl(w);
}

}  // namespace cv
