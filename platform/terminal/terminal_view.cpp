/*
 * Draws an emulator's cells in a scrollable widget and turns keys, mouse and wheel into terminal
 * input, local selection or scrolling. Emulator output arrives through a callback, is throttled by
 * a timer, and ends in a refresh that updates the scroll bar before asking for a repaint.
 * Painting, hit testing and scrolling share one top line: the live screen while output is
 * followed, otherwise a stored absolute line number. The selection lives in the controller, whose
 * change signal repaints the viewport. The emulator must outlive the view, because the destructor
 * still writes to it.
 */
#include "terminal/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace cv {

namespace {
constexpr int kPaintIntervalMs = 16;
// The top byte is alpha: 0xAA is 170 of 255, so the character under the cursor block still shows
// through.
constexpr QRgb kCursorColor = 0xAAAEAFAD;
constexpr QRgb kSelectionColor = 0xAAAEAFAD;

QFont terminalFont() {
  QFont f;
  f.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                 QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                 QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"),
                 QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
                 QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"),
                 QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"), QStringLiteral("sans-serif")});
  // The hint lets Qt choose some other monospace face when none of the listed families is
  // installed.
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setPixelSize(13);
  return f;
}
}  // namespace

TerminalShortcutMap defaultTerminalShortcuts() {
  // These combinations are taken before the emulator sees the key. Plain Ctrl+C is not among them,
  // so it still goes to the running program.
  return {
      {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C), TerminalShortcutAction::copy},
      {QKeyCombination(Qt::ControlModifier, Qt::Key_V), TerminalShortcutAction::paste},
      {QKeyCombination(Qt::ControlModifier, Qt::Key_A), TerminalShortcutAction::selectAll},
  };
}

TerminalView::TerminalView(TerminalEmulator *terminal, TerminalController *controller, QWidget *parent)
    : QAbstractScrollArea(parent), terminal_(terminal), controller_(controller), shortcuts_(defaultTerminalShortcuts()) {
  font_ = terminalFont();
  const QFontMetrics fm(font_);
  // Cell sizes are divisors throughout the view, hence the floor of one pixel. Text is drawn as
  // whole runs, so columns line up only while glyph advances match the width of this M.
  cellWidth_ = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
  // The 13 is the pixel size set in terminalFont() and has to change with it: 13 * 1.2 is 15.6,
  // giving 16 pixel rows.
  cellHeight_ = std::max(1, static_cast<int>(std::ceil(13 * 1.2)));
  // Splits the spare height evenly above and below the glyphs: with a font height of 14 and a cell
  // of 16, the baseline moves down by one pixel.
  ascent_ = fm.ascent() + (cellHeight_ - fm.height()) / 2;
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  paintTimer_.setSingleShot(true);
  connect(&paintTimer_, &QTimer::timeout, this, &TerminalView::refresh);
  terminal_->onChanged = [this] { outputChanged(); };
  connect(controller_, &TerminalController::changed, viewport(), qOverload<>(&QWidget::update));
  sincePaint_.start();
  updateScrollRange();
}

TerminalView::~TerminalView() {
  // Output that comes after the view is gone must not reach it.
  terminal_->onChanged = nullptr;
}

void TerminalView::setBackgroundOpacity(double opacity) {
  // QColor::setAlphaF() expects 0 to 1, so the value is clamped here, before painting uses it.
  backgroundOpacity_ = std::clamp(opacity, 0.0, 1.0);
  viewport()->update();
}

void TerminalView::setPadding(int pixels) { setPadding(QMargins(pixels, pixels, pixels, pixels)); }

void TerminalView::setPadding(QMargins margins) {
  const QMargins clamped(std::max(0, margins.left()), std::max(0, margins.top()), std::max(0, margins.right()),
                         std::max(0, margins.bottom()));
  // An unchanged padding must not cause another emulator resize.
  if (clamped == padding_) return;
  padding_ = clamped;
  fitToViewport();
  viewport()->update();
}

// While the timer runs, further changes are covered by the refresh already due. Output 5 ms after
// the last refresh waits 11 ms; after 16 ms or more the timer fires on the next pass of the event
// loop.
void TerminalView::outputChanged() {
  // Output may come far faster than the screen can show: one paint per 16 ms at most.
  if (paintTimer_.isActive()) return;
  const qint64 since = sincePaint_.elapsed();
  paintTimer_.start(since >= kPaintIntervalMs ? 0 : static_cast<int>(kPaintIntervalMs - since));
}

// Brings a waiting refresh forward and stops its timer so that it does not run twice. With nothing
// waiting it does nothing.
void TerminalView::flushPendingPaint() {
  if (paintTimer_.isActive()) {
    paintTimer_.stop();
    refresh();
  }
}

void TerminalView::refresh() {
  updateScrollRange();
  sincePaint_.restart();
  viewport()->update();
}

// Fits the scroll bar to the current scrollback. When not following, top_ keeps the same text in
// place as output arrives, and is pulled forward once its line has been dropped: with firstLine()
// 100 and top_ 90, the index clamps to 0 and top_ becomes 100.
void TerminalView::updateScrollRange() {
  QScrollBar *bar = verticalScrollBar();
  // setRange() and setValue() can call scrollContentsBy() before they return. The flag stops that
  // from being taken for a user scroll, which would overwrite followOutput_ and top_.
  updatingScroll_ = true;
  const int max = terminal_->scrollbackLines();
  bar->setRange(0, max);
  bar->setPageStep(terminal_->viewHeight());
  bar->setSingleStep(1);
  if (followOutput_) {
    bar->setValue(max);
  } else {
    const int64_t index = std::clamp<int64_t>(top_ - terminal_->firstLine(), 0, max);
    top_ = terminal_->firstLine() + index;
    bar->setValue(static_cast<int>(index));
    // A view that has reached the bottom goes back to following output.
    if (index == max) followOutput_ = true;
  }
  updatingScroll_ = false;
}

int64_t TerminalView::topLine() const {
  return followOutput_ ? terminal_->screenTop() : top_;
}

// Takes an absolute line number and clamps it to the scrollback. With firstLine() 100 and 50
// scrollback lines, 150 or more turns following on, while 120 holds the view at index 20.
void TerminalView::scrollToTopLine(int64_t line) {
  const int64_t first = terminal_->firstLine();
  const int64_t index = std::clamp<int64_t>(line - first, 0, terminal_->scrollbackLines());
  // Has to be set before updateScrollRange(), which reads it to choose between the bottom and
  // top_.
  followOutput_ = index == terminal_->scrollbackLines();
  top_ = first + index;
  updateScrollRange();
  viewport()->update();
}

// Handles scroll bar moves made by the user. The bar's value is relative to the oldest kept line,
// so it is turned back into an absolute line; reaching the maximum resumes following.
void TerminalView::scrollContentsBy(int, int) {
  if (updatingScroll_) return;
  const int value = verticalScrollBar()->value();
  followOutput_ = value >= verticalScrollBar()->maximum();
  top_ = terminal_->firstLine() + value;
  viewport()->update();
}

// Turns the pixels inside the padding into whole cells: a width of 810 with 4 pixels of padding on
// each side and 8 pixel cells gives 802 / 8 = 100 columns, the remainder staying empty. The scroll
// range follows the resize because it depends on the emulator's new height.
void TerminalView::fitToViewport() {
  const QSize size = viewport()->size();
  const int cols = (size.width() - padding_.left() - padding_.right()) / cellWidth_;
  const int rows = (size.height() - padding_.top() - padding_.bottom()) / cellHeight_;
  terminal_->resize(cols, rows, cellWidth_, cellHeight_);
  updateScrollRange();
}

void TerminalView::resizeEvent(QResizeEvent *event) {
  QAbstractScrollArea::resizeEvent(event);
  fitToViewport();
}

// Finds the nearest boundary between characters for a selection, not the cell under the pointer.
// With 8 pixel cells, x = 3 gives column 0 and x = 4 gives column 1. The column may equal the view
// width, since selection ends are exclusive.
TerminalPoint TerminalView::cellAt(QPoint pos) const {
  const int col = std::clamp((pos.x() - padding_.left() + cellWidth_ / 2) / cellWidth_, 0, terminal_->viewWidth());
  // Floor keeps a pointer above the text on row -1; integer division would round it to row 0.
  const int row = static_cast<int>(std::floor(double(pos.y() - padding_.top()) / cellHeight_));
  return {topLine() + row, col};
}

std::optional<std::pair<int, int>> TerminalView::screenCellAt(QPoint pos) const {
  const int x = pos.x() - padding_.left(), y = pos.y() - padding_.top();
  // Must come before the divisions, which round toward zero and would place a pointer in the left
  // or top padding in the first cell.
  if (x < 0 || y < 0) return std::nullopt;
  const int col = x / cellWidth_;
  const int64_t line = topLine() + y / cellHeight_;
  const int64_t row = line - terminal_->screenTop();
  if (col >= terminal_->viewWidth() || row < 0 || row >= terminal_->viewHeight()) return std::nullopt;
  return std::pair<int, int>{col, static_cast<int>(row)};
}

void TerminalView::paintEvent(QPaintEvent *) {
  QPainter p(viewport());
  QColor background = QColor::fromRgba(terminal_->defaultBackground());
  background.setAlphaF(static_cast<float>(backgroundOpacity_));
  // Source mode replaces the pixels, alpha included, so a translucent background does not blend
  // with what was there. The layers above it need SourceOver again.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(viewport()->rect(), background);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setFont(font_);

  const auto &sel = controller_->selection();
  const bool hasSel = controller_->hasSelection();
  const TerminalPoint selStart = hasSel ? sel->start() : TerminalPoint{};
  const TerminalPoint selEnd = hasSel ? sel->end() : TerminalPoint{};
  const TerminalPoint cursor = terminal_->cursor();
  const int64_t top = topLine();
  // One row more than fits, so that a partly visible row at the bottom is drawn too.
  const int visible = viewport()->height() / cellHeight_ + 1;
  QString run;
  for (int r = 0; r < visible; ++r) {
    const int64_t line = top + r;
    const auto cells = terminal_->lineCells(line);
    if (cells.empty()) continue;
    const int y = padding_.top() + r * cellHeight_;
    const int n = static_cast<int>(cells.size());
    int col = 0;
    while (col < n) {
      // A run: cells of the same look, all selected or all not, no wide characters inside.
      const TerminalCell &first = cells[static_cast<size_t>(col)];
      auto selected = [&](int c) {
        const TerminalPoint pt{line, c};
        // The end is exclusive, so a selection whose start and end are equal, as after a plain
        // click, highlights nothing.
        return hasSel && !(pt < selStart) && pt < selEnd;
      };
      const bool firstSel = selected(col);
      int end = col + 1;
      if (first.width <= 1) {
        while (end < n) {
          const TerminalCell &c = cells[static_cast<size_t>(end)];
          if (c.width != 1 || !c.sameLook(first) || selected(end) != firstSel) break;
          ++end;
        }
      } else {
        // A wide character forms a run of its own, cut at the end of the row if its width would
        // pass it.
        end = std::min(n, col + first.width);
      }
      QRgb fg = first.fg, bg = first.bg;
      if (first.attrs & TerminalCell::reverse) std::swap(fg, bg);
      const QRect rect(padding_.left() + col * cellWidth_, y, (end - col) * cellWidth_, cellHeight_);
      // Default background cells keep the translucent fill from above. Reversed cells are always
      // filled, since their background is now the swapped foreground color.
      if (!(first.attrs & TerminalCell::defaultBg) || (first.attrs & TerminalCell::reverse)) p.fillRect(rect, QColor::fromRgba(bg));
      // Goes on before the text, so that selected characters are drawn over the highlight.
      if (firstSel) p.fillRect(rect, QColor::fromRgba(kSelectionColor));
      run.clear();
      bool any = false;
      for (int c = col; c < end; ++c) {
        const TerminalCell &cell = cells[static_cast<size_t>(c)];
        // Zero-width cells add no character to the run, though they still count toward its
        // rectangle.
        if (cell.width == 0) continue;
        if (cell.ch == 0 || cell.ch == U' ') {
          run += QLatin1Char(' ');
        } else {
          run += QString::fromUcs4(&cell.ch, 1);
          any = true;
        }
      }
      if (any) {
        QFont f = font_;
        if (first.attrs & TerminalCell::bold) f.setBold(true);
        if (first.attrs & TerminalCell::italic) f.setItalic(true);
        if (first.attrs & TerminalCell::underline) f.setUnderline(true);
        if (first.attrs & TerminalCell::strike) f.setStrikeOut(true);
        if (first.attrs & (TerminalCell::bold | TerminalCell::italic | TerminalCell::underline | TerminalCell::strike))
          p.setFont(f);
        p.setPen(QColor::fromRgba(fg));
        p.drawText(rect.x(), y + ascent_, run);
        if (first.attrs & (TerminalCell::bold | TerminalCell::italic | TerminalCell::underline | TerminalCell::strike))
          p.setFont(font_);
      }
      col = end;
    }
    // Comparing absolute lines makes the cursor scroll away with its text. It is painted after the
    // row, over the character.
    if (line == cursor.line && terminal_->cursorVisible()) {
      const QRect c(padding_.left() + cursor.col * cellWidth_, y, cellWidth_, cellHeight_);
      p.fillRect(c, QColor::fromRgba(hasFocus() ? kCursorColor : 0x55AEAFAD));
    }
  }
}

// A key is offered to keyHandler, then the shortcuts, then the emulator, and reaches the base
// class only if all of them decline it.
void TerminalView::keyPressEvent(QKeyEvent *event) {
  if (keyHandler && keyHandler(event) == TerminalKeyResult::handled) {
    event->accept();
    return;
  }
  const QKeyCombination combo = event->keyCombination();
  // Keypad keys carry an extra modifier; without removing it they would not match a shortcut or
  // look the same to the emulator.
  const Qt::KeyboardModifiers mods = combo.keyboardModifiers() & ~Qt::KeypadModifier;
  for (const auto &[keys, action] : shortcuts_) {
    if (keys.key() != combo.key() || keys.keyboardModifiers() != mods) continue;
    switch (action) {
      case TerminalShortcutAction::copy: copySelection(); break;
      case TerminalShortcutAction::paste: pasteClipboard(); break;
      case TerminalShortcutAction::selectAll: selectAll(); break;
    }
    event->accept();
    return;
  }
  if (terminal_->keyInput(event->key(), mods, event->text())) {
    event->accept();
    // Typing goes on past the selection: an old one would otherwise keep turning Ctrl+C into a
    // copy long after the user last looked at it, and the running program could not be stopped.
    controller_->clearSelection();
    // Typing while scrolled back brings the live screen into view again.
    if (!followOutput_) scrollToTopLine(terminal_->screenTop());
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool TerminalView::event(QEvent *event) {
  // Tab and Shift+Tab belong to the terminal, not to focus navigation.
  if (event->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(event);
    if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
      keyPressEvent(k);
      return true;
    }
  }
  // Accepting the override makes Qt deliver the key as an ordinary key press instead of triggering
  // an application shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();  // every key goes to the terminal first
    return true;
  }
  return QAbstractScrollArea::event(event);
}

bool TerminalView::focusNextPrevChild(bool) { return false; }

void TerminalView::pasteClipboard() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) terminal_->paste(text);
}

// Covers the scrollback and the whole screen. With screenTop() 100 and 24 rows the last line is
// 123, and the view width as exclusive end column takes in its last cell.
void TerminalView::selectAll() {
  const int64_t last = terminal_->screenTop() + terminal_->viewHeight() - 1;
  controller_->setSelection({terminal_->firstLine(), 0}, {last, terminal_->viewWidth()});
}

void TerminalView::copySelection() {
  const QString text = controller_->selectedText(*terminal_);
  // An empty selection leaves the clipboard as it was.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

std::optional<TerminalMouseEvent> TerminalView::mouseEventAt(QPoint pos, int button, bool down) const {
  const auto cell = screenCellAt(pos);
  if (!cell) return std::nullopt;
  TerminalMouseEvent e;
  e.button = button;
  e.down = down;
  e.col = cell->first;
  e.row = cell->second;
  return e;
}

namespace {
int terminalButton(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return TerminalMouseEvent::left;
    case Qt::MiddleButton: return TerminalMouseEvent::middle;
    case Qt::RightButton: return TerminalMouseEvent::right;
    // Zero means a button that is not reported; callers test for it before building an event.
    default: return 0;
  }
}
}  // namespace

void TerminalView::mousePressEvent(QMouseEvent *event) {
  setFocus(Qt::MouseFocusReason);
  // With a handler installed, a right press goes there alone and is neither reported to the
  // program nor used for selection.
  if (event->button() == Qt::RightButton && onSecondaryTapDown) {
    onSecondaryTapDown();
    return;
  }
  if (controller_->pointerInputSuspended()) return;
  const QPoint pos = event->position().toPoint();
  // A program that tracks the mouse gets the press, unless Shift asks for a local selection.
  if (terminal_->mouseMode() != TerminalMouseMode::none && !(event->modifiers() & Qt::ShiftModifier)) {
    if (const int b = terminalButton(event->button())) {
      // If the pointer is off the live screen or the emulator declines the event, the press falls
      // through to local selection.
      if (auto e = mouseEventAt(pos, b, true); e && terminal_->mouseInput(*e)) {
        // Remembers that the program owns this press: moves then leave the selection alone, and
        // the release is reported as well.
        reportingPress_ = true;
        return;
      }
    }
  }
  if (event->button() == Qt::LeftButton) {
    const TerminalPoint at = cellAt(pos);
    controller_->setSelection(at, at);
    selecting_ = true;
  }
}

void TerminalView::mouseMoveEvent(QMouseEvent *event) {
  if (controller_->pointerInputSuspended() || reportingPress_) return;
  if (selecting_ && (event->buttons() & Qt::LeftButton) && controller_->selection()) {
    // The base stays where the press put it and only the other end moves, so dragging backwards
    // past the start works too.
    controller_->setSelection(controller_->selection()->base, cellAt(event->position().toPoint()));
  }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event) {
  selecting_ = false;
  if (reportingPress_) {
    // Cleared even when pointer input is suspended, or later moves would go on being ignored.
    reportingPress_ = false;
    if (const int b = terminalButton(event->button()); b && !controller_->pointerInputSuspended())
      if (auto e = mouseEventAt(event->position().toPoint(), b, false)) terminal_->mouseInput(*e);
  }
}

// Qt sends this event in place of the second press, so a program that tracks the mouse gets it
// through mousePressEvent().
void TerminalView::mouseDoubleClickEvent(QMouseEvent *event) {
  if (controller_->pointerInputSuspended() || terminal_->mouseMode() != TerminalMouseMode::none) {
    mousePressEvent(event);
    return;
  }
  // A double click selects the word under the pointer.
  const TerminalPoint at = cellAt(event->position().toPoint());
  const auto cells = terminal_->lineCells(at.line);
  if (cells.empty()) return;
  auto isWord = [&](int c) {
    if (c < 0 || c >= static_cast<int>(cells.size())) return false;
    const char32_t ch = cells[static_cast<size_t>(c)].ch;
    return ch != 0 && ch != U' ';
  };
  // Uses the cell under the pointer, unlike cellAt(): 30 pixels into 8 pixel cells is column 3
  // here but boundary 4 there. A pointer beyond the row takes its last cell, and a negative column
  // is refused by isWord().
  int col = std::min<int>(static_cast<int>(std::floor(double(event->position().x() - padding_.left()) / cellWidth_)),
                          static_cast<int>(cells.size()) - 1);
  if (!isWord(col)) return;
  int a = col, b = col;
  while (isWord(a - 1)) --a;
  while (isWord(b + 1)) ++b;
  // The end is one past the word: in "ls foo", a double click on column 4 finds 3 to 5 and selects
  // from 3 up to 6.
  controller_->setSelection({at.line, a}, {at.line, b + 1});
}

void TerminalView::wheelEvent(QWheelEvent *event) {
  const int dy = event->angleDelta().y();
  if (dy == 0) return;
  if (mouseModeWantsWheel(terminal_->mouseMode()) && !(event->modifiers() & Qt::ShiftModifier)) {
    // Off the live screen there is no cell to report, so the wheel scrolls the view instead.
    if (auto e = mouseEventAt(event->position().toPoint(),
                              dy > 0 ? TerminalMouseEvent::wheelUp : TerminalMouseEvent::wheelDown, true)) {
      terminal_->mouseInput(*e);
      return;
    }
  }
  const int lines = -dy / 40;  // three lines a notch
  // A notch is 120, so turning up gives -3 lines. Fine steps below 40 would divide to zero and are
  // raised to one line in the direction of the turn.
  scrollToTopLine(topLine() + (lines == 0 ? (dy > 0 ? -1 : 1) : lines));
}

}  // namespace cv
