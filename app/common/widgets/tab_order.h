// Tab's order as the screen shows it: the toolkit orders Tab stops by the order in which the
// widgets were made, so a row made later (a list read from the core, a card that comes and goes)
// comes last to Tab, wherever its layout places it.
#pragma once

class QWidget;

namespace cv {

// Puts the Tab stops under `root` in the order their layouts show them (a stop's own parts, such as
// a combo box's field, are its own business); children in no layout come after those in one, and
// other windows are left alone.
void followLayoutWithTabOrder(QWidget *root);

}  // namespace cv
