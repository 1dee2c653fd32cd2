#include "common/widgets/line_edit_fit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>

namespace {

// Room beside the text before the field is polished: the themes' padding (8 each side), the
// border (1 each side), the field's own margins (2 each side) and the cursor.
constexpr int kUsualChrome = 8 * 2 + 1 * 2 + 2 * 2 + 2;

int textWidthIn(const QLineEdit *edit, const QString &text) {
  return QFontMetrics(edit->font()).horizontalAdvance(text);
}

void applyFit(QLineEdit *edit, const QString &text, bool fixedWidth, int chrome) {
  const int width = chrome + textWidthIn(edit, text);
  if (fixedWidth)
    edit->setFixedWidth(width);
  else
    edit->setMinimumWidth(width);
}

class LineEditFit : public QObject {
 public:
  LineEditFit(QLineEdit *edit, std::function<QString()> text, bool fixedWidth)
      : QObject(edit), text_(std::move(text)), fixed_(fixedWidth) {}

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    const QEvent::Type t = event->type();
    if (t == QEvent::Show || t == QEvent::StyleChange || t == QEvent::FontChange) {
      auto *edit = static_cast<QLineEdit *>(watched);
      // The field's size hint is 17 'x' wide plus its chrome (margins, padding, frame, icons).
      const int chrome = edit->sizeHint().width() - 17 * QFontMetrics(edit->font()).horizontalAdvance(QLatin1Char('x'));
      applyFit(edit, text_(), fixed_, std::max(chrome + 2, kUsualChrome));
    }
    return false;
  }

 private:
  std::function<QString()> text_;
  bool fixed_;
};

}  // namespace

void fitLineEditToText(QLineEdit *edit, std::function<QString()> text, bool fixedWidth) {
  if (!edit || !text) return;
  applyFit(edit, text(), fixedWidth, kUsualChrome);
  edit->installEventFilter(new LineEditFit(edit, std::move(text), fixedWidth));
}
