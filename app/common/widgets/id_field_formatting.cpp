#include "common/widgets/id_field_formatting.h"

#include <QLineEdit>

#include "common/formatter/id_formatter.h"

void applyIdFormatting(QLineEdit *edit) {
  // QLineEdit reports only the text after a change, so the text before it is kept here. The edit
  // is handled in textChanged (not textEdited, which comes first and would be followed by a stale
  // textChanged); text put in programmatically is already in its shown form and passes unchanged.
  auto previous = std::make_shared<QString>(edit->text());
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, previous](const QString &) {
    const QString text = edit->text();
    const IdFieldValue before{*previous, 0, -1, -1};
    const IdFieldValue after{text, edit->cursorPosition(), -1, -1};
    const IdFieldValue out = IDTextInputFormatter::formatEditUpdate(before, after);
    *previous = out.text;
    if (out.text != text) {
      edit->setText(out.text);
      edit->setCursorPosition(out.cursor);
    }
  });
}
