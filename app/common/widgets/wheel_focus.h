// Controls that change a value with the wheel (sliders, spin boxes, drop-downs) on a page that
// scrolls: turned over one the user has not put the focus in, the wheel would change the value
// (and store it) as the control passes under the pointer. Such a control takes the wheel only while
// it has the keyboard focus; otherwise the wheel goes on to what lies beneath, the page, which
// scrolls. The wheel itself never gives them the focus.
#pragma once

class QWidget;

namespace cv {

// Applies the rule to `root`, when it is such a control, and to every such control inside it.
// Controls made later are covered by calling it again; a control already covered is left as it is.
void takeWheelOnlyWhenFocused(QWidget *root);

}  // namespace cv
