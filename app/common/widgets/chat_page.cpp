/*
 * Shows one conversation as a list of bubbles over a text field and a send button, kept in step
 * with a chat model. A change in that model or in the server model calls the page's refresh, which
 * hands the message list to the row model; the row model inserts or resets rows, and the list then
 * scrolls to its end. The delegate caches one text height per row number for a given font and
 * width, so resets and resizes must drop that cache. The field's Enter key and the button take
 * separate paths to the same send call, and both clear the draft.
 */
#include "chat_page.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/chat_dates.h"
#include "common/left_shift.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "models/client.h"
#include "models/server_model.h"
#include "models/session_ffi.h"

namespace {

// Bubble and row measures, in logical pixels.
constexpr int kChatRowGap = 6;
constexpr int kChatSideMargin = 10;
constexpr int kChatBubblePadH = 10;
constexpr int kChatBubblePadV = 6;
constexpr int kChatTimeGap = 3;
constexpr int kChatSeparatorHeight = 26;
// The part of the row width a bubble may take, its horizontal padding included.
constexpr double kChatBubbleShare = 0.7;

// Measuring and painting both take the time font from here; a size set in only one of them would
// make the time overflow or float in its strip.
QFont chatTimeFont(const QFont &base) {
  QFont f = base;
  f.setPointSizeF(8);
  return f;
}

// Compares by time, author and text, so two equal texts by one author with the same timestamp
// count as the same message.
bool sameChatMessage(const ChatMessage &a, const ChatMessage &b) {
  return a.createdAt == b.createdAt && a.author.id == b.author.id && a.text == b.text;
}

// The chat's send button: a paper plane in the accent colour, drawn at the size of the window's
// other icon buttons (a text arrow came out as an 8 px glyph), on a faint round face under the
// pointer.
class ChatSendButton : public QToolButton {
 public:
  static constexpr int kBox = 32, kGlyph = 22;
  explicit ChatSendButton(QWidget *parent) : QToolButton(parent) {
    setFixedSize(kBox, kBox);
    setIconSize(QSize(kGlyph, kGlyph));
    setCursor(Qt::PointingHandCursor);
    // With this attribute Qt repaints the button when the pointer enters or leaves, which the
    // faint face below depends on.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    if (underMouse() || isDown()) {
      QColor face = accent;
      face.setAlphaF(isDown() ? 0.24 : 0.12);
      p.setPen(Qt::NoPen);
      p.setBrush(face);
      // Drawn one pixel inside the widget, so that the antialiased rim is not clipped.
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    // A plane pointing right: the wings, then the fold cut out of them.
    const QRectF box(QPointF((width() - kGlyph) / 2.0, (height() - kGlyph) / 2.0), QSizeF(kGlyph, kGlyph));
    // Maps fractions of the glyph square to widget coordinates. In the 32 px box the 22 px glyph
    // starts at 5, so the tip at (0.95, 0.50) lands at x = 5 + 20.9 = 25.9, y = 16.
    const auto at = [&](double x, double y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
    QPainterPath plane;
    plane.moveTo(at(0.08, 0.10));
    plane.lineTo(at(0.95, 0.50));
    plane.lineTo(at(0.08, 0.90));
    plane.lineTo(at(0.20, 0.55));
    plane.lineTo(at(0.58, 0.50));
    plane.lineTo(at(0.20, 0.45));
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled() ? accent : palette().color(QPalette::Disabled, QPalette::ButtonText));
    p.drawPath(plane);
  }
};

}  // namespace

// ---- Rows ----

void ChatMessageListModel::setMessages(const QList<ChatMessage> &newestFirst, const QString &ownUserId,
                                       const QDateTime &now) {
  now_ = now;
  // Separator answers depend on the row before, so they are dropped for every kind of update and
  // worked out again when next asked for.
  separators_.clear();
  const qsizetype oldCount = newestFirst_.size(), newCount = newestFirst.size();
  // The common case: the same conversation with messages added at its newest end.
  const bool appended = ownUserId == ownUserId_ && oldCount > 0 && newCount > oldCount &&
                        sameChatMessage(newestFirst_.back(), newestFirst.back()) &&
                        sameChatMessage(newestFirst_.front(), newestFirst[newCount - oldCount]);
  // The list is newest first while rows run oldest first, so new messages become the last rows.
  // With old [c, b, a] and new [e, d, c, b, a], the old front c is found at index 5 - 3 = 2, and
  // rows 3 to 4 are inserted. Only the two ends of the old part are compared, which keeps the
  // check cheap on long conversations.
  if (appended) {
    beginInsertRows({}, int(oldCount), int(newCount - 1));
    newestFirst_ = newestFirst;
    endInsertRows();
    return;
  }
  const bool unchanged = ownUserId == ownUserId_ && oldCount == newCount &&
                         (oldCount == 0 || (sameChatMessage(newestFirst_.back(), newestFirst.back()) &&
                                            sameChatMessage(newestFirst_.front(), newestFirst.front())));
  // Same length and same ends: the list is swapped without a signal, so the view keeps its scroll
  // position and its open text. An empty list following an empty one for the same user ends here
  // too.
  if (unchanged) {
    newestFirst_ = newestFirst;
    return;
  }
  // Anything else, such as another user, a shorter list or a first filling, is a full reset, which
  // also makes the page drop the cached heights and scroll to the end.
  beginResetModel();
  newestFirst_ = newestFirst;
  ownUserId_ = ownUserId;
  endResetModel();
}

bool ChatMessageListModel::hasSeparator(int row) const {
  if (row < 0 || row >= rowCount()) return false;
  // One entry per row: -1 for not yet asked, 0 for no, 1 for yes. A size that differs from the row
  // count means the entries belong to an earlier list, so all of them start over.
  if (separators_.size() != size_t(rowCount())) separators_.assign(size_t(rowCount()), -1);
  signed char &known = separators_[size_t(row)];
  if (known < 0) {
    // The first row has no predecessor and passes null to the date check.
    const QDateTime *previous = row > 0 ? &message(row - 1).createdAt : nullptr;
    known = chatNeedsSeparator(previous, message(row).createdAt) ? 1 : 0;
  }
  return known == 1;
}

QString ChatMessageListModel::separator(int row) const {
  if (!hasSeparator(row)) return {};
  // Relative to the time of the last setMessages call, with the clock as a fallback while none has
  // been given.
  return chatSeparatorText(message(row).createdAt, now_.isValid() ? now_ : QDateTime::currentDateTime());
}

QVariant ChatMessageListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ChatMessage &m = message(index.row());
  switch (role) {
    case Qt::DisplayRole: return m.text;
    case OwnRole: return isOwn(index.row());
    case TimeRole: return chatBubbleTime(m.createdAt);
    case SeparatorRole: return separator(index.row());
    default: return {};
  }
}

// ---- Bubbles ----

QSize layoutChatText(QTextLayout &layout, const QString &text, const QFont &font, int width) {
  QString shown = text;
  // QTextLayout does not break at a newline character; it does at the Unicode line separator. Both
  // are one character, so positions in the text stay the same.
  shown.replace(u'\n', QChar::LineSeparator);
  layout.setText(shown);
  layout.setFont(font);
  QTextOption option;
  // A run of hundreds of letters without a break is wider than any bubble: it breaks anywhere at
  // once instead of being searched for a word boundary line by line.
  option.setWrapMode(hasLongUnbrokenRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  qreal y = 0, widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    // Lines are stacked by hand because QTextLayout leaves the position of each line to its
    // caller.
    y += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  // Returns the widest line actually used, not the width offered, so that a short text gets a
  // narrow bubble. Both sizes are rounded up so that no fraction of a pixel is cut off.
  return {int(std::ceil(widest)), int(std::ceil(y))};
}

// Has to run before any of the cached measures is read. A new font rebuilds everything, while a
// new width alone keeps the font's figures and only renews the text limit and the row heights.
void ChatBubbleDelegate::ensureMetrics(const QStyleOptionViewItem &option) const {
  const bool fontKnown = metricsReady_ && metricsFont_ == option.font;
  if (fontKnown && option.rect.width() == measuredWidth_) return;
  if (!fontKnown) {
    metricsReady_ = true;
    metricsFont_ = option.font;
    const QFontMetricsF fm(option.font);
    // Advances of the first 256 characters, each rounded up, so that a sum of them errs on the
    // wide side: three letters of 7.2 px count as 24, not 21.6.
    for (int c = 0; c < 256; ++c) advance_[c] = int(std::ceil(fm.horizontalAdvance(QChar(c))));
    lineHeight_ = QFontMetrics(option.font).height();
    const QFontMetrics tfm(chatTimeFont(option.font));
    timeHeight_ = tfm.height();
    timeWidth_ = tfm.horizontalAdvance(QStringLiteral("00:00"));
  }
  measuredWidth_ = option.rect.width();
  // A row 400 px wide gives 280 px of bubble and, less 10 px of padding on each side, 260 px of
  // text. The floor of 20 keeps the line width positive in a very narrow list.
  maxText_ = std::max(20, int(measuredWidth_ * kChatBubbleShare) - 2 * kChatBubblePadH);
  textHeights_.clear();
}

// Gives the height of the text alone, from the cache when the row has been measured for this font
// and width. The cache knows rows by number only, so it stays valid when rows are added at the end
// but not when they are replaced.
int ChatBubbleDelegate::textHeight(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  ensureMetrics(option);
  const auto row = static_cast<size_t>(index.row());
  if (row < textHeights_.size() && textHeights_[row] >= 0) return textHeights_[row];
  // Grows to the model's full row count at once, so that a pass over all rows does not resize
  // again at each step. New entries are -1, not measured, and earlier ones are kept.
  if (textHeights_.size() <= row) textHeights_.resize(std::max(row + 1, size_t(index.model()->rowCount())), -1);
  const auto *rows = qobject_cast<const ChatMessageListModel *>(index.model());
  const QString text = rows ? rows->message(index.row()).text : index.data(Qt::DisplayRole).toString();
  // Most messages are one short line of Latin text: summing the characters' advances (rounded up)
  // tells that without laying the text out. Anything else is measured.
  const auto *chars = reinterpret_cast<const char16_t *>(text.constData());
  const qsizetype n = text.size();
  // More characters than pixels are taken as not fitting, which also bounds the loop and the sum
  // for very long texts.
  bool simple = n <= maxText_;
  int sum = 0;
  for (qsizetype i = 0; simple && i < n; ++i) {
    const char16_t c = chars[i];
    if (c >= 256 || c == u'\n') simple = false;
    else sum += advance_[c];
  }
  // A sum over the limit does not prove that the text wraps, since it is rounded up; it only sends
  // the text to the real layout.
  simple = simple && sum <= maxText_;
  int height = lineHeight_;
  if (!simple) {
    QTextLayout layout;
    // An empty or very low layout still takes one full line, as the quick path does.
    height = std::max(lineHeight_, layoutChatText(layout, text, option.font, maxText_).height());
  }
  textHeights_[row] = height;
  return height;
}

QSize ChatBubbleDelegate::textSize(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // Called first because it also refreshes the limits and time measures used below.
  const int height = textHeight(option, index);
  const QString text = index.data(Qt::DisplayRole).toString();
  // The drawn width, rounded up: a width rounded down wraps the last letters out of sight.
  int width;
  // A text one line high without a newline can be measured directly; the others need the layout to
  // find their widest line.
  if (height <= lineHeight_ && !text.contains(u'\n')) {
    width = int(std::ceil(QFontMetricsF(option.font).horizontalAdvance(text)));
  } else {
    QTextLayout layout;
    width = layoutChatText(layout, text, option.font, maxText_).width();
  }
  // At least as wide as the time below the text. The inner maximum keeps the upper bound from
  // falling under the lower one, which std::clamp requires, when the list is so narrow that the
  // text limit is smaller than the time.
  width = std::clamp(width, timeWidth_, std::max(timeWidth_, maxText_));
  return {width, height};
}

// Places the separator, bubble, text and time of one row. Painting, the selectable text field and
// the hit test of a mouse press all use these rectangles, and their heights must add up to what
// sizeHint reports.
ChatBubbleDelegate::Geometry ChatBubbleDelegate::geometry(const QStyleOptionViewItem &option,
                                                          const QModelIndex &index) const {
  Geometry g;
  const QRect r = option.rect;
  // Half of the row gap lies above the content and half is left below it, so neighbouring bubbles
  // stand one full gap apart.
  int top = r.top() + kChatRowGap / 2;
  const auto *rows = qobject_cast<const ChatMessageListModel *>(index.model());
  if (rows && rows->hasSeparator(index.row())) {
    g.separator = QRect(r.left(), top, r.width(), kChatSeparatorHeight);
    top += kChatSeparatorHeight;
  }
  const QSize text = textSize(option, index);
  const QSize bubble(text.width() + 2 * kChatBubblePadH, text.height() + kChatTimeGap + timeHeight_ + 2 * kChatBubblePadV);
  const bool own = rows && rows->isOwn(index.row());
  // QRect::right() is the last pixel inside, hence the + 1. In a row from 0 to 399, an own bubble
  // 100 px wide starts at 399 - 10 - 100 + 1 = 290 and ends 10 px before the edge.
  const int left = own ? r.right() - kChatSideMargin - bubble.width() + 1 : r.left() + kChatSideMargin;
  g.bubble = QRect(QPoint(left, top), bubble);
  g.text = QRect(QPoint(left + kChatBubblePadH, top + kChatBubblePadV), text);
  g.time = QRect(g.text.left(), g.text.bottom() + 1 + kChatTimeGap, text.width(), timeHeight_);
  return g;
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // Every row's height at each layout: no text is shaped here unless it may wrap.
  const auto *rows = qobject_cast<const ChatMessageListModel *>(index.model());
  const int separator = rows && rows->hasSeparator(index.row()) ? kChatSeparatorHeight : 0;
  // The same sum as in geometry. With 20 px of text and 12 px of time, the bubble is 20 + 3 + 12 +
  // 12 = 47 high and the row 53, or 79 with a separator. A change to one of the two has to be made
  // in the other.
  const int height = kChatRowGap + separator + textHeight(option, index) + kChatTimeGap + timeHeight_ + 2 * kChatBubblePadV;
  return {option.rect.width(), height};
}

void ChatBubbleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const Geometry g = geometry(option, index);
  const QPalette &pal = option.palette;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The rectangle is left empty for rows without a separator.
  if (!g.separator.isEmpty()) {
    painter->setPen(pal.color(QPalette::PlaceholderText));
    painter->setFont(chatTimeFont(option.font));
    painter->drawText(g.separator, Qt::AlignCenter, index.data(ChatMessageListModel::SeparatorRole).toString());
  }
  const bool own = index.data(ChatMessageListModel::OwnRole).toBool();
  const QColor fill = own ? QColor(MyTheme::kAccent) : pal.color(QPalette::AlternateBase);
  const QColor ink = own ? QColor(Qt::white) : pal.color(QPalette::Text);
  QPainterPath path;
  path.addRoundedRect(QRectF(g.bubble), 10, 10);
  painter->fillPath(path, fill);
  painter->setPen(ink);
  painter->setFont(option.font);
  // Texts are plain text: drawn as they are, never read as markup, laid out as they were measured.
  QTextLayout layout;
  // Laid out at the limit used for measuring, not at the narrower drawn width, so that the lines
  // break where the cached height assumed.
  layoutChatText(layout, index.data(Qt::DisplayRole).toString(), option.font, std::max(g.text.width(), maxText_));
  layout.draw(painter, g.text.topLeft());
  QColor timeInk = ink;
  timeInk.setAlphaF(0.7);
  painter->setPen(timeInk);
  painter->setFont(chatTimeFont(option.font));
  painter->drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter, index.data(ChatMessageListModel::TimeRole).toString());
  painter->restore();
}

QWidget *ChatBubbleDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const {
  auto *text = new QTextEdit(parent);
  text->setObjectName(QStringLiteral("cvChatSelectableText"));
  text->setReadOnly(true);
  text->setAcceptRichText(false);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFrameShape(QFrame::NoFrame);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The field is placed exactly on the text rectangle, so the document's usual margin would shift
  // its letters against the painted ones.
  text->document()->setDocumentMargin(0);
  text->setFont(option.font);
  const QString content = index.data(Qt::DisplayRole).toString();
  // As the bubble lays it out.
  text->setWordWrapMode(hasLongUnbrokenRun(content) ? QTextOption::WrapAnywhere
                                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setPlainText(content);
  const bool own = index.data(ChatMessageListModel::OwnRole).toBool();
  QPalette pal = text->palette();
  // The field covers part of the bubble and therefore takes the bubble's fill as its background
  // and the same ink.
  pal.setColor(QPalette::Base, own ? QColor(MyTheme::kAccent) : pal.color(QPalette::AlternateBase));
  pal.setColor(QPalette::Text, own ? QColor(Qt::white) : pal.color(QPalette::Text));
  text->setPalette(pal);
  return text;
}

void ChatBubbleDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const {
  // A little wider than the drawn text: the field wraps at the same place, not one word earlier.
  editor->setGeometry(geometry(option, index).text.adjusted(0, 0, 2, 0));
}

// ---- List ----

ChatListView::ChatListView(QWidget *parent) : QListView(parent) {
  setObjectName(QStringLiteral("cvChatList"));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setFrameShape(QFrame::NoFrame);
  setUniformItemSizes(false);
  // Over the list's lower right corner (a child of the list, not of its viewport, so that it does
  // not scroll with the rows), while the list is scrolled away from its newest message.
  toNewest_ = new QToolButton(this);
  toNewest_->setObjectName(QStringLiteral("cvChatToNewest"));
  toNewest_->setArrowType(Qt::DownArrow);
  toNewest_->setFixedSize(32, 32);
  toNewest_->setFocusPolicy(Qt::NoFocus);
  toNewest_->setCursor(Qt::PointingHandCursor);
  toNewest_->hide();
  connect(toNewest_, &QToolButton::clicked, this, [this] { scrollToBottom(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeToNewest(); });
  // The range changes without the value when rows are added or laid out anew, so both signals are
  // needed to keep the button right.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { placeToNewest(); });
}

void ChatListView::placeToNewest() {
  const QScrollBar *bar = verticalScrollBar();
  const bool away = bar->maximum() > 0 && bar->value() < bar->maximum();
  // The viewport's rectangle in the list's own coordinates, which are the ones the button is
  // placed in.
  const QRect view = viewport()->geometry();
  toNewest_->move(view.right() - toNewest_->width() - 8, view.bottom() - toNewest_->height() - 8);
  toNewest_->setVisible(away);
  if (away) toNewest_->raise();
}

void ChatListView::followNewest() { scrollToBottom(); }

// A press on a message's text opens a read-only field over it so that the text can be selected; a
// press elsewhere closes that field. At most one is open through this path, remembered by a
// persistent index that follows its row when others are inserted and becomes invalid on a reset.
void ChatListView::mousePressEvent(QMouseEvent *event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  auto *delegate = qobject_cast<ChatBubbleDelegate *>(itemDelegate());
  if (index.isValid() && delegate) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The delegate needs the whole row's rectangle, as in painting. Another width would make it
    // measure for that width and throw away all cached heights.
    option.rect = visualRect(index);
    if (delegate->geometry(option, index).text.contains(event->position().toPoint())) {
      if (openText_.isValid() && openText_ != index) closePersistentEditor(openText_);
      openText_ = index;
      openPersistentEditor(index);
      if (auto *editor = qobject_cast<QTextEdit *>(indexWidget(index))) {
        // The press that opened the text starts the selection in it.
        editor->setFocus(Qt::MouseFocusReason);
        // The new field has its own coordinates, so the press is translated to them before it is
        // sent on.
        const QPointF at = editor->viewport()->mapFrom(viewport(), event->position());
        QMouseEvent press(QEvent::MouseButtonPress, at, event->globalPosition(), event->button(), event->buttons(),
                          event->modifiers());
        QCoreApplication::sendEvent(editor->viewport(), &press);
      }
      return;
    }
  }
  if (openText_.isValid()) closePersistentEditor(openText_);
  openText_ = QPersistentModelIndex();
  QListView::mousePressEvent(event);
}

void ChatListView::paintEvent(QPaintEvent *event) {
  QListView::paintEvent(event);
  // Reached by Tab, the list scrolls with the arrow and page keys: it shows that it holds the focus.
  MyTheme::drawViewFocusRing(this);
}

void ChatListView::updateGeometries() {
  // The rows are laid out anew some time after a change of width (a window that opens with its
  // conversation in it gets its real size only after the rows were first placed), and taller
  // bubbles then push the end of the list further down: a list that was at its end stays there.
  QScrollBar *bar = verticalScrollBar();
  // Read before the base class changes the range; afterwards the old value would look scrolled
  // away. A list too short to scroll has 0 for both and counts as being at its end.
  const bool atBottom = bar->value() >= bar->maximum();
  QListView::updateGeometries();
  if (atBottom) bar->setValue(bar->maximum());
}

void ChatListView::resizeEvent(QResizeEvent *event) {
  // Dropped before the base class handles the new size, so that no row is placed with a height
  // measured for the old width.
  if (auto *delegate = qobject_cast<ChatBubbleDelegate *>(itemDelegate())) delegate->resetCache();
  const bool atBottom = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
  QListView::resizeEvent(event);
  if (atBottom) scrollToBottom();
  placeToNewest();
}

// ---- Input ----

ChatInputField::ChatInputField(QWidget *parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("cvChatInput"));
  setAcceptRichText(false);
  // Tab goes on to the send button, as Shift+Tab goes back: a message has no use for a tab stop of
  // its own, and a field that kept Tab would hold the keyboard in it.
  setTabChangesFocus(true);
  setLayoutDirection(Qt::LeftToRight);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  QFont f = font();
  f.setPointSizeF(14);
  setFont(f);
  document()->setDocumentMargin(10);
  // The wanted height follows the number of lines, so each change of the document's size asks the
  // layout to read sizeHint again.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          [this] { updateGeometry(); });
}

// Counts lines as wrapped on screen, not paragraphs. A block that has not been laid out yet counts
// as one, and from five lines on the field stops growing and scrolls.
int ChatInputField::visibleLines() const {
  int lines = 0;
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
    lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
  return std::clamp(lines, 1, 5);
}

QSize ChatInputField::sizeHint() const {
  const QMargins m = contentsMargins() + viewportMargins();
  // Three lines of 22 px give 66, plus twice the document margin of 10 and the 4 spare pixels: 90,
  // when the frame and the other margins are 0.
  const int height = visibleLines() * fontMetrics().lineSpacing() + 2 * int(std::ceil(document()->documentMargin())) +
                     2 * frameWidth() + m.top() + m.bottom() + 4;
  return QSize(QTextEdit::sizeHint().width(), height);
}

// Any white space, newlines included, ends a run, and only a run longer than the limit counts.
// With a limit of 3, "abcd" is long, while "abc" and "ab cd" are not. The scan stops at the first
// long run.
bool hasLongUnbrokenRun(const QString &text, int limit) {
  int run = 0;
  for (const QChar ch : text) {
    run = ch.isSpace() ? 0 : run + 1;
    if (run > limit) return true;
  }
  return false;
}

void ChatInputField::adaptWrap(const QString &text) {
  const auto mode = hasLongUnbrokenRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
  // Setting the mode lays the document out again, so it is left alone when it already fits.
  if (wordWrapMode() != mode) setWordWrapMode(mode);
}

void ChatInputField::setChatText(const QString &text) {
  // Chosen before the text goes in, so that a long run is not first laid out with the slower word
  // wrapping.
  adaptWrap(text);
  setPlainText(text);
  // A draft given back goes on where it ended.
  moveCursor(QTextCursor::End);
}

void ChatInputField::insertFromMimeData(const QMimeData *source) {
  // Judged on the present text and the pasted one together, because a run may start in one and go
  // on in the other.
  if (source && source->hasText()) adaptWrap(toPlainText() + source->text());
  QTextEdit::insertFromMimeData(source);
}

// Return sends the text and left Shift with Return starts a new line. Qt's modifiers do not tell
// the two Shift keys apart, so the left one is tracked by its press and release; Return with the
// right Shift sends.
void ChatInputField::keyPressEvent(QKeyEvent *event) {
  if (isLeftShiftKey(event->key(), event->nativeScanCode(), event->nativeVirtualKey())) leftShiftDown_ = true;
  // The keypad's Enter is a key like any other here.
  const bool enter = event->key() == Qt::Key_Return && !event->modifiers().testFlag(Qt::KeypadModifier);
  if (enter && toPlainText().isEmpty()) return;  // nothing to send, and no empty line either
  if (!enter || leftShiftDown_) {
    QTextEdit::keyPressEvent(event);
    return;
  }
  // The text is taken before the field is cleared. Clearing also fires textChanged, so the page
  // has hidden the send button and emptied the stored draft by the time onSubmit runs.
  const QString text = toPlainText();
  clear();
  if (onSubmit) onSubmit(text);
}

void ChatInputField::keyReleaseEvent(QKeyEvent *event) {
  if (isLeftShiftKey(event->key(), event->nativeScanCode(), event->nativeVirtualKey())) leftShiftDown_ = false;
  QTextEdit::keyReleaseEvent(event);
}

void ChatInputField::focusOutEvent(QFocusEvent *event) {
  // Once the focus is gone, the release of Shift goes to another widget; a flag left set would
  // turn the next plain Return into a new line.
  leftShiftDown_ = false;
  QTextEdit::focusOutEvent(event);
}

// ---- Page ----

ChatPage::ChatPage(cv::WindowContext &context, ChatModel *chatModel, std::optional<ChatPageType> type, QWidget *parent)
    : QWidget(parent), context_(context), type_(type) {
  setObjectName(QStringLiteral("cvChatPage"));
  // Without a model from the caller the global one is used, if there is one. The page also works
  // with none: it then shows no rows and hides its input bar.
  if (!chatModel)
    if (auto global = context.registry().find<FFI>()) chatModel = global->chatModel();
  model_ = chatModel;
  setAutoFillBackground(true);

  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 8);
  col->setSpacing(4);
  list_ = new ChatListView(this);
  rows_ = new ChatMessageListModel(list_);
  delegate_ = new ChatBubbleDelegate(list_);
  list_->setModel(rows_);
  list_->setItemDelegate(delegate_);
  // After a reset the row numbers stand for other messages, so heights cached by number no longer
  // apply.
  connect(rows_, &QAbstractItemModel::modelReset, delegate_, [d = delegate_] { d->resetCache(); });
  // Scrolling waits for the next turn of the event loop, when the view has taken in the new rows.
  // The list is the timer's context object, so a list destroyed in the meantime is not called.
  connect(rows_, &QAbstractItemModel::rowsInserted, list_, [l = list_] {
    QTimer::singleShot(0, l, [l] { l->followNewest(); });
  });
  connect(rows_, &QAbstractItemModel::modelReset, list_, [l = list_] {
    QTimer::singleShot(0, l, [l] { l->followNewest(); });
  });
  col->addWidget(list_, 1);

  inputBar_ = new QWidget(this);
  inputBar_->setObjectName(QStringLiteral("cvChatInputBar"));
  auto *row = new QHBoxLayout(inputBar_);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  input_ = new ChatInputField(inputBar_);
  input_->setPlaceholderText(translate(context, QStringLiteral("Write a message")));
  // A dense filled field with rounded corners.
  input_->setStyleSheet(QStringLiteral("QTextEdit#cvChatInput { border-radius: 10px; }"));
  input_->setAutoFillBackground(true);
  row->addWidget(input_, 1);
  send_ = new ChatSendButton(inputBar_);
  send_->setObjectName(QStringLiteral("cvChatSend"));
  send_->setToolTip(translate(context, QStringLiteral("Send")));
  send_->setAccessibleName(send_->toolTip());
  send_->setVisible(false);
  row->addWidget(send_, 0, Qt::AlignBottom);
  col->addWidget(inputBar_);

  connect(send_, &QToolButton::clicked, this, [this] { submit(); });
  input_->onSubmit = [this](const QString &text) {
    if (!model_) return;
    model_->inputText.clear();
    model_->send(ChatMessage{text, model_->ownUser, QDateTime::currentDateTime()});
  };
  connect(input_, &QTextEdit::textChanged, this, [this] {
    const QString text = input_->toPlainText();
    // An emptied field goes back to word wrapping, since a long run may have switched it to
    // breaking anywhere.
    if (text.isEmpty()) input_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    send_->setVisible(!text.isEmpty());
    // Each edit is stored in the model as the draft, which the next page built on that model puts
    // back into its field.
    if (model_) model_->inputText = text;
  });

  if (model_) {
    // The model keeps these callbacks and may outlive the page, so they hold a guarded pointer and
    // do nothing, or answer false, once the field is gone. A later page on the same model replaces
    // them with its own.
    QPointer<ChatInputField> field(input_);
    model_->shell.focusInput = [field] {
      if (field && field->isVisible() && field->isEnabled()) field->setFocus(Qt::OtherFocusReason);
    };
    model_->shell.inputHasFocus = [field] { return field && field->hasFocus(); };
    connect(model_, &ChatModel::changed, this, [this] { refresh(); });
    // Comes after textChanged is connected, so that a restored draft also brings up the send
    // button.
    input_->setChatText(model_->inputText);
  }
  // The read-only state depends on the server's client list, so a change there refreshes the page
  // as well.
  if (auto global = context.registry().find<FFI>(); global && global->serverModel())
    connect(global->serverModel(), &ServerModel::changed, this, [this] { refresh(); });
  refresh();
}

// True only on a desktopCM page whose conversation belongs to a listed client that has
// disconnected. A page built without a type is not read-only.
bool ChatPage::isReadOnly() const {
  if (type_ != ChatPageType::desktopCM || !model_) return false;
  auto global = context_.registry().find<FFI>();
  if (!global || !global->serverModel()) return false;
  for (const auto &c : global->serverModel()->clients())
    if (c->id == model_->currentKey().connId) return c->disconnected;
  return false;  // a client no longer listed does not make the conversation read-only
}

// The button's way to send. The field is cleared first, so the text has to be copied before that.
void ChatPage::submit() {
  const QString text = input_->toPlainText();
  input_->clear();
  if (!model_) return;
  model_->inputText.clear();
  model_->send(ChatMessage{text, model_->ownUser, QDateTime::currentDateTime()});
}

void ChatPage::refresh() {
  if (!model_) {
    rows_->setMessages({}, {}, QDateTime::currentDateTime());
    inputBar_->setVisible(false);
    return;
  }
  const MessageKey key = model_->currentKey();
  // The connection id is compared separately, so that a change of connection alone counts as
  // another conversation, whatever the key's equality covers.
  const bool keyChanged = !(key == shownKey_) || key.connId != shownKey_.connId;
  if (keyChanged) {
    shownKey_ = key;
    // Emptying the rows first rules out the append path, which needs old rows. Otherwise a
    // conversation whose ends happen to match the previous one could be taken for its
    // continuation.
    rows_->setMessages({}, model_->ownUser.id, QDateTime::currentDateTime());
  }
  const MessageBody *body = model_->conversation(key);
  // A key without a conversation yet gives a null body and is shown as an empty list.
  rows_->setMessages(body ? body->messages : QList<ChatMessage>{}, model_->ownUser.id, QDateTime::currentDateTime());
  inputBar_->setVisible(!isReadOnly());
}
