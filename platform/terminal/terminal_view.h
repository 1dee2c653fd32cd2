// The view of a terminal emulator: paints the visible lines as runs of equal cells (at most every
// 16 ms, however fast output comes), scrolls through the scrollback, keeps a selection by absolute
// line, and turns keys, pastes and mouse events into the emulator's input. Keys are offered first
// to a key handler, then to a shortcut map, then encoded by the emulator.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QKeyCombination>
#include <QMargins>
#include <QTimer>
#include <functional>
#include <vector>

#include "terminal/terminal_controller.h"
#include "terminal/terminal_emulator.h"

namespace cv {

enum class TerminalShortcutAction { copy, paste, selectAll };
using TerminalShortcutMap = std::vector<std::pair<QKeyCombination, TerminalShortcutAction>>;

// The emulator's default shortcuts on this platform: Ctrl+Shift+C copies, Ctrl+V pastes, Ctrl+A selects all.
TerminalShortcutMap defaultTerminalShortcuts();

// What a key handler decides about a key event.
enum class TerminalKeyResult { handled, ignored };

class TerminalView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // The emulator outlives the view; the view hands it its change callback and takes it back when it goes.
  TerminalView(TerminalEmulator *terminal, TerminalController *controller, QWidget *parent = nullptr);
  ~TerminalView() override;

  TerminalEmulator *terminal() const { return terminal_; }
  TerminalController *controller() const { return controller_; }

  void setShortcuts(TerminalShortcutMap map) { shortcuts_ = std::move(map); }
  // Asked before the emulator's own key handling; key-down and key-repeat events (QKeyEvent).
  std::function<TerminalKeyResult(QKeyEvent *)> keyHandler;
  // The right mouse button went down on the terminal.
  std::function<void()> onSecondaryTapDown;
  void setBackgroundOpacity(double opacity);
  void setPadding(int pixels);
  // Room around the cells; the rows and columns that fit inside it make the terminal's size.
  void setPadding(QMargins margins);
  QMargins padding() const { return padding_; }

  // Geometry: the cell size, the cell under a position in the viewport (clamped to the screen's
  // columns), and the absolute line shown at the top.
  int cellWidth() const { return cellWidth_; }
  int lineHeight() const { return cellHeight_; }
  TerminalPoint cellAt(QPoint viewportPos) const;
  // The screen cell (column, row from 0) under a viewport position, or nothing outside the screen.
  std::optional<std::pair<int, int>> screenCellAt(QPoint viewportPos) const;
  int64_t topLine() const;
  void scrollToTopLine(int64_t line);

  // Pastes the clipboard's text through the emulator; selects everything; copies the selection.
  void pasteClipboard();
  void selectAll();
  void copySelection();

  // Paints now if output is waiting (tests and benchmarks drive this without an event loop).
  void flushPendingPaint();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent *event) override;

 private:
  void outputChanged();
  void refresh();
  void updateScrollRange();
  void fitToViewport();
  std::optional<TerminalMouseEvent> mouseEventAt(QPoint pos, int button, bool down) const;

  TerminalEmulator *terminal_;
  TerminalController *controller_;
  TerminalShortcutMap shortcuts_;
  QFont font_;
  int cellWidth_ = 8, cellHeight_ = 16, ascent_ = 12;
  QMargins padding_;
  double backgroundOpacity_ = 1.0;
  bool followOutput_ = true;
  int64_t top_ = 0;  // absolute top line while not following
  bool updatingScroll_ = false;
  QTimer paintTimer_;
  QElapsedTimer sincePaint_;
  bool selecting_ = false;
  bool reportingPress_ = false;
};

}  // namespace cv
