// A terminal emulator over libvterm's screen: the remote program's output goes in (through the
// pre-scanner), the screen and a scrollback ring of its own come out for the view, and what the
// terminal sends back (typed keys, pastes, mouse reports, automatic replies) leaves through one
// output callback. Lines are numbered absolutely, so a selection stays on its text while lines
// scroll away. No widget here: the view (`TerminalView`) reads it.
#pragma once

#include <QKeyCombination>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal_prescanner.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace cv {

// One drawn cell: its text (a character and combining marks; empty for the right half of a wide
// character), colours as ARGB, and its attributes.
struct TerminalCell {
  enum Attr : uint8_t { bold = 1, italic = 2, underline = 4, reverse = 8, strike = 16, defaultBg = 32, defaultFg = 64 };
  char32_t ch = 0;  // 0: blank
  uint8_t width = 1;
  uint8_t attrs = defaultBg | defaultFg;
  uint32_t fg = 0;
  uint32_t bg = 0;
  bool sameLook(const TerminalCell &o) const { return attrs == o.attrs && fg == o.fg && bg == o.bg; }
};

// A position in the terminal's text: an absolute line and a column.
struct TerminalPoint {
  int64_t line = 0;
  int col = 0;
  bool operator==(const TerminalPoint &) const = default;
  bool operator<(const TerminalPoint &o) const { return line != o.line ? line < o.line : col < o.col; }
};

// A mouse event for the emulator's mouse handler: the button (1 left, 2 middle, 3 right, 4..7 the
// wheel up, down, left, right, as the emulator platform numbers them), up or down, and the cell.
struct TerminalMouseEvent {
  enum Button { left = 1, middle = 2, right = 3, wheelUp = 4, wheelDown = 5, wheelLeft = 6, wheelRight = 7 };
  int button = left;
  bool down = true;
  int col = 0, row = 0;  // from 0, on the screen
  bool isWheel() const { return button >= wheelUp; }
};

class TerminalEmulator {
 public:
  static constexpr int kDefaultScrollback = 10000;
  explicit TerminalEmulator(int maxScrollback = kDefaultScrollback);
  virtual ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator &) = delete;
  TerminalEmulator &operator=(const TerminalEmulator &) = delete;

  // --- output of the remote program ---
  void write(const QString &text);
  void writeBytes(const char *data, size_t len);

  // --- what the terminal sends back ---
  // Bytes a key, a paste, a mouse report or an automatic reply produced, as text.
  std::function<void(const QString &)> onOutput;
  // The view gave the terminal a size: columns, rows, cell width and height in whole pixels.
  std::function<void(int, int, int, int)> onResize;
  // An OSC sequence the emulator leaves to its owner: the code and the ";"-separated parameters.
  std::function<void(const QString &, const QStringList &)> onPrivateOSC;
  // Something on screen changed (called at most once per write).
  std::function<void()> onChanged;
  // The title the remote program set.
  std::function<void(const QString &)> onTitle;
  std::function<void()> onBell;
  // The mouse handler: given a mouse event, the report text to send, or nothing.
  using MouseHandler = std::function<std::optional<QString>(const TerminalMouseEvent &)>;
  MouseHandler mouseHandler;
  // The default click and up/down reports, for a handler that delegates the buttons it leaves alone.
  std::optional<QString> defaultMouseReport(const TerminalMouseEvent &e) const;

  // Hands a text to the terminal's input path: it leaves through onOutput as it is.
  void textInput(const QString &text);
  // Encodes a key press as a VT terminal sends it; false when the key produces nothing.
  bool keyInput(int key, Qt::KeyboardModifiers mods, const QString &text);
  // Pastes a text: framed by ESC[200~ … ESC[201~ while the program asked for bracketed paste.
  void paste(const QString &text);
  // Reports a mouse event through the mouse handler; true when a report was sent.
  bool mouseInput(const TerminalMouseEvent &e);

  // Called for CSI 3 J: drops the scrollback of the active buffer, the screen stays as it is.
  virtual void eraseScrollbackOnly();

  // --- size ---
  int viewWidth() const { return cols_; }   // columns
  int viewHeight() const { return rows_; }  // rows
  void resize(int cols, int rows, int cellWidth, int cellHeight);

  // --- modes the remote program set ---
  TerminalMouseMode mouseMode() const { return scanner_.mouseMode(); }
  TerminalMouseEncoding mouseEncoding() const { return scanner_.mouseEncoding(); }
  bool bracketedPasteMode() const { return scanner_.bracketedPaste(); }
  bool isAltBuffer() const { return altScreen_; }
  bool cursorVisible() const { return cursorVisible_; }
  // Changes whenever the program switches buffers, so a selection can tell it is stale.
  uint64_t bufferGeneration() const { return bufferGeneration_; }

  // --- lines of the active buffer ---
  // Absolute number of the first kept line; lines before it are gone.
  int64_t firstLine() const { return dropped_; }
  int scrollbackLines() const { return static_cast<int>(ring_.size()); }
  int lineCount() const { return scrollbackLines() + rows_; }  // kept lines, screen included
  int64_t screenTop() const { return dropped_ + static_cast<int64_t>(ring_.size()); }  // absolute line of row 0
  // The cells of an absolute line (padded with blanks to the width); empty when the line is gone.
  std::vector<TerminalCell> lineCells(int64_t line) const;
  TerminalCell cellAt(int64_t line, int col) const;
  // Text between two points, lines joined by "\n", trailing blanks of each line dropped.
  QString textBetween(TerminalPoint from, TerminalPoint to) const;
  TerminalPoint cursor() const;  // absolute

  // Colours of the default foreground and background (ARGB).
  uint32_t defaultForeground() const { return defaultFg_; }
  uint32_t defaultBackground() const { return defaultBg_; }

  struct Callbacks;  // libvterm's callbacks into this object

 protected:
  // Scrollback lines, oldest first (of the main buffer; the alternate buffer has none).
  std::deque<std::vector<TerminalCell>> ring_;

 private:
  class ScanSink;
  TerminalCell convert(const void *vtermCell) const;
  void emitOutput(const char *data, size_t len);
  void changed();

  VTerm *vt_ = nullptr;
  VTermScreen *screen_ = nullptr;
  VTermState *state_ = nullptr;
  std::unique_ptr<ScanSink> sink_;
  TerminalPrescanner scanner_;
  int maxScrollback_;
  int64_t dropped_ = 0;
  int cols_ = 80, rows_ = 24;
  bool altScreen_ = false;
  bool cursorVisible_ = true;
  uint64_t bufferGeneration_ = 0;
  bool dirty_ = false;
  int writeDepth_ = 0;
  std::string utf8Tail_;  // the start of a character whose other bytes have not come yet
  uint32_t defaultFg_ = 0xFFCCCCCC, defaultBg_ = 0xFF1E1E1E;
};

}  // namespace cv
