// Regroups a numeric ID in a line edit while the user types, keeping the caret in place.
#pragma once

class QLineEdit;

// Every user edit of `edit` goes through IDTextInputFormatter. Programmatic setText is left alone.
void applyIdFormatting(QLineEdit *edit);
