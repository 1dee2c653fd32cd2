/*
 * Lays out a row with a stretching title and a fixed round help mark. The title picks its font
 * size again on each resize, between 20 and 12 points, from the width it is given.
 */
#include "common/widgets/connection_page_title.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>

#include "common/widgets/font_fit.h"

namespace {

// One line of text in a large font that steps its size down until it fits its width.
class FittingTitle : public QLabel {
 public:
  FittingTitle(const QString &text, QWidget *parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The ignored horizontal policy lets the layout make the label narrower than its text; with a
    // normal size hint the text would hold the row open and the font would have no reason to
    // shrink.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont f = font();
    f.setPointSize(kLargest);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    // The height is taken once at the largest size, so the row keeps its height when the font
    // shrinks.
    setFixedHeight(QFontMetrics(f).height());
  }

 protected:
  void resizeEvent(QResizeEvent *event) override {
    QFont f = font();
    f.setPointSize(
        largestFittingFontSize(f, text(), event->size().width(), kLargest, kSmallest, FontSizeUnit::Points));
    // Setting only a changed font avoids needless layout work during a resize.
    if (f != font()) setFont(f);
    QLabel::resizeEvent(event);
  }

 private:
  static constexpr int kLargest = 20;
  static constexpr int kSmallest = 12;
};

}  // namespace

QWidget *getConnectionPageTitle(const std::function<QString(const QString &)> &translate, QWidget *parent) {
  // Without a translate function the keys themselves are shown.
  auto tr = [&](const QString &s) { return translate ? translate(s) : s; };
  auto *row = new QWidget(parent);
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto *title = new FittingTitle(tr(QStringLiteral("Control Remote Desktop")), row);
  title->setObjectName(QStringLiteral("connectionPageTitle"));
  layout->addWidget(title, 1);
  auto *help = new QLabel(QStringLiteral("?"), row);
  help->setObjectName(QStringLiteral("idInputTip"));
  help->setTextFormat(Qt::PlainText);
  help->setAlignment(Qt::AlignCenter);
  help->setFixedSize(16, 16);
  help->setStyleSheet(QStringLiteral("QLabel { border: 1px solid rgba(128,128,128,128); border-radius: 8px;"
                                     " color: rgba(128,128,128,200); font-size: 10px; }"));
  help->setToolTip(tr(QStringLiteral("id_input_tip")));
  // With -1, Qt derives the display time from the length of the text.
  help->setToolTipDuration(-1);
  layout->addWidget(help, 0, Qt::AlignVCenter);
  return row;
}
