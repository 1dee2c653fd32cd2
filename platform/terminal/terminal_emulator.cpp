#include "terminal/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>
#include <cstring>

#include "terminal/terminal_mouse_report.h"

namespace cv {

namespace {

// No private escape sequence this program understands comes near this length.
constexpr size_t kMaxPrivateOscLength = 1 << 20;

// The sixteen colours of the palette, then the default foreground and background.
constexpr uint32_t kPalette[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                                   0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                                   0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};

VTermColor rgbColor(uint32_t argb) {
  VTermColor c;
  vterm_color_rgb(&c, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
  return c;
}

int vtermModifiers(Qt::KeyboardModifiers mods) {
  int m = VTERM_MOD_NONE;
  if (mods & Qt::ShiftModifier) m |= VTERM_MOD_SHIFT;
  if (mods & Qt::AltModifier) m |= VTERM_MOD_ALT;
  if (mods & Qt::ControlModifier) m |= VTERM_MOD_CTRL;
  return m;
}

// Keys that are not text, by Qt key.
struct NamedKey {
  int qt;
  VTermKey key;
};
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Return, VTERM_KEY_ENTER},     {Qt::Key_Enter, VTERM_KEY_ENTER},         {Qt::Key_Tab, VTERM_KEY_TAB},
    {Qt::Key_Backtab, VTERM_KEY_TAB},      {Qt::Key_Backspace, VTERM_KEY_BACKSPACE}, {Qt::Key_Escape, VTERM_KEY_ESCAPE},
    {Qt::Key_Up, VTERM_KEY_UP},            {Qt::Key_Down, VTERM_KEY_DOWN},           {Qt::Key_Left, VTERM_KEY_LEFT},
    {Qt::Key_Right, VTERM_KEY_RIGHT},      {Qt::Key_Insert, VTERM_KEY_INS},          {Qt::Key_Delete, VTERM_KEY_DEL},
    {Qt::Key_Home, VTERM_KEY_HOME},        {Qt::Key_End, VTERM_KEY_END},             {Qt::Key_PageUp, VTERM_KEY_PAGEUP},
    {Qt::Key_PageDown, VTERM_KEY_PAGEDOWN},
};

}  // namespace

// The pre-scanner's results, carried out on this emulator.
class TerminalEmulator::ScanSink : public TerminalPrescanner::Sink {
 public:
  explicit ScanSink(TerminalEmulator &t) : t_(t) {}
  // The bytes of one write reach the emulator's parser in one piece, held back only around the
  // scanner's own events. The parser miscounts a string's length when the ESC of its terminator
  // came in an earlier piece than the byte after it (a length of -1 that it then copies), and the
  // scanner hands an ESC on apart from what follows it.
  void pass(const char *data, size_t len) override {
    if (len == 0) return;
    // C1 controls written in UTF-8 (U+0080..U+009F) mean nothing to the emulator, which draws
    // them as glyphs of width -1 and, in insert mode, then moves a line's cells by a negative
    // count. Its decoder keeps a lead byte pending across control characters, sequences and the
    // bytes 0xFE and 0xFF, so a lead byte 0xC2 is left out wherever what follows could still make
    // it a C1 control: with the C1 byte after it, and alone before any of those or another lead.
    // A lead at the end of a write waits for the next byte.
    if (heldLead_) {
      pending_.push_back('\xc2');
      heldLead_ = false;
    }
    // Everything else goes on in runs that end after a lead byte.
    size_t i = 0;
    while (i < len) {
      if (!pending_.empty() && static_cast<unsigned char>(pending_.back()) == 0xc2) {
        const auto next = static_cast<unsigned char>(data[i]);
        if (next >= 0x80 && next <= 0x9f) {
          pending_.pop_back();
          ++i;
          continue;
        }
        if (next < 0x20 || next == 0x7f || next == 0xc2 || next >= 0xfe) {
          pending_.pop_back();
          continue;
        }
      }
      const auto *lead = static_cast<const char *>(std::memchr(data + i, 0xc2, len - i));
      const size_t end = lead ? static_cast<size_t>(lead - data) + 1 : len;
      pending_.append(data + i, end - i);
      i = end;
    }
  }
  void flush() {
    // A lead byte that ends the output waits for the byte after it.
    if (!pending_.empty() && static_cast<unsigned char>(pending_.back()) == 0xc2) {
      pending_.pop_back();
      heldLead_ = true;
    }
    if (pending_.empty()) return;
    vterm_input_write(t_.vt_, pending_.data(), pending_.size());
    if (pending_.capacity() > (1u << 16)) std::string().swap(pending_);
    else pending_.clear();
  }
  void osc52(std::string_view body, bool oversized) override {
    flush();
    if (!t_.onPrivateOSC) return;
    QStringList args;
    if (oversized) {
      // Too long to keep: the handler sees a selection and a data parameter it will refuse by length.
      args << QString() << QString(static_cast<qsizetype>(TerminalPrescanner::kMaxOsc52Body) + 1, QLatin1Char('A'));
    } else {
      args = QString::fromLatin1(body.data(), static_cast<qsizetype>(body.size())).split(QLatin1Char(';'));
    }
    t_.onPrivateOSC(QStringLiteral("52"), args);
  }
  void eraseScrollback() override {
    flush();
    t_.eraseScrollbackOnly();
  }

 private:
  TerminalEmulator &t_;
  std::string pending_;
  bool heldLead_ = false;
};

struct TerminalEmulator::Callbacks {
  static TerminalEmulator &self(void *user) { return *static_cast<TerminalEmulator *>(user); }
  static int damage(VTermRect, void *user) {
    self(user).dirty_ = true;
    return 1;
  }
  static int moverect(VTermRect, VTermRect, void *user) {
    self(user).dirty_ = true;
    return 1;
  }
  static int movecursor(VTermPos, VTermPos, int visible, void *user) {
    self(user).cursorVisible_ = visible;
    self(user).dirty_ = true;
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue *val, void *user) {
    TerminalEmulator &t = self(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN:
        if (t.altScreen_ != static_cast<bool>(val->boolean)) {
          t.altScreen_ = val->boolean;
          ++t.bufferGeneration_;
        }
        break;
      case VTERM_PROP_CURSORVISIBLE:
        t.cursorVisible_ = val->boolean;
        break;
      case VTERM_PROP_TITLE:
        if (t.onTitle) t.onTitle(QString::fromUtf8(val->string));
        break;
      default:
        break;
    }
    t.dirty_ = true;
    return 1;
  }
  static int bell(void *user) {
    if (self(user).onBell) self(user).onBell();
    return 1;
  }
  static int pushline(int cols, const VTermScreenCell *cells, void *user) {
    TerminalEmulator &t = self(user);
    if (t.maxScrollback_ <= 0) {
      ++t.dropped_;
      return 1;
    }
    std::vector<TerminalCell> line;
    // Trailing blanks with the default background are not kept.
    int used = cols;
    while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg) &&
           !cells[used - 1].attrs.reverse)
      --used;
    line.reserve(used);
    for (int i = 0; i < used; ++i) line.push_back(t.convert(&cells[i]));
    if (static_cast<int>(t.ring_.size()) >= t.maxScrollback_) {
      t.ring_.pop_front();
      ++t.dropped_;
    }
    t.ring_.push_back(std::move(line));
    return 1;
  }
  static int popline(int cols, VTermScreenCell *cells, void *user) {
    TerminalEmulator &t = self(user);
    if (t.ring_.empty()) return 0;
    const auto line = std::move(t.ring_.back());
    t.ring_.pop_back();
    VTermColor fg, bg;
    vterm_state_get_default_colors(t.state_, &fg, &bg);
    for (int i = 0; i < cols; ++i) {
      VTermScreenCell &c = cells[i];
      std::memset(&c, 0, sizeof c);
      c.width = 1;
      c.fg = fg;
      c.bg = bg;
      if (i < static_cast<int>(line.size())) {
        const TerminalCell &s = line[i];
        c.chars[0] = s.ch;
        c.width = static_cast<char>(s.width ? s.width : 1);
        c.attrs.bold = (s.attrs & TerminalCell::bold) != 0;
        c.attrs.italic = (s.attrs & TerminalCell::italic) != 0;
        c.attrs.underline = (s.attrs & TerminalCell::underline) != 0;
        c.attrs.strike = (s.attrs & TerminalCell::strike) != 0;
        if (!(s.attrs & TerminalCell::defaultFg)) c.fg = rgbColor(s.fg);
        if (!(s.attrs & TerminalCell::defaultBg)) c.bg = rgbColor(s.bg);
      }
    }
    return 1;
  }
  static int osc(const char *command, size_t len, void *user) {
    TerminalEmulator &t = self(user);
    if (!t.onPrivateOSC) return 0;
    // A length past any buffer is refused, not read: the parser has reported -1 for a sequence
    // whose terminator's ESC came in an earlier piece of input.
    if (!command || len > kMaxPrivateOscLength) return 0;
    const QString text = QString::fromUtf8(command, static_cast<qsizetype>(len));
    const qsizetype semi = text.indexOf(QLatin1Char(';'));
    const QString code = semi < 0 ? text : text.left(semi);
    const QStringList args = semi < 0 ? QStringList() : text.mid(semi + 1).split(QLatin1Char(';'));
    t.onPrivateOSC(code, args);
    return 1;
  }
  static void output(const char *s, size_t len, void *user) { self(user).emitOutput(s, len); }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    &TerminalEmulator::Callbacks::damage,     &TerminalEmulator::Callbacks::moverect,
    &TerminalEmulator::Callbacks::movecursor, &TerminalEmulator::Callbacks::settermprop,
    &TerminalEmulator::Callbacks::bell,       nullptr,
    &TerminalEmulator::Callbacks::pushline,   &TerminalEmulator::Callbacks::popline,
};
const VTermParserCallbacks kFallbacks = {nullptr, nullptr, nullptr, nullptr, &TerminalEmulator::Callbacks::osc,
                                         nullptr, nullptr};
}  // namespace

TerminalEmulator::TerminalEmulator(int maxScrollback)
    : sink_(std::make_unique<ScanSink>(*this)), maxScrollback_(maxScrollback) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
  vterm_output_set_callback(vt_, &Callbacks::output, this);
  vterm_screen_reset(screen_, 1);
  const VTermColor fg = rgbColor(defaultFg_), bg = rgbColor(defaultBg_);
  vterm_state_set_default_colors(state_, &fg, &bg);
  for (int i = 0; i < 16; ++i) {
    const VTermColor c = rgbColor(kPalette[i]);
    vterm_state_set_palette_color(state_, i, &c);
  }
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

void TerminalEmulator::write(const QString &text) {
  const QByteArray bytes = text.toUtf8();
  writeBytes(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace {

// How many bytes at the end of `data` start a UTF-8 character that is not complete yet.
size_t incompleteUtf8Tail(const char *data, size_t len) {
  for (size_t back = 1; back <= 3 && back <= len; ++back) {
    const auto b = static_cast<unsigned char>(data[len - back]);
    if (b < 0x80) return 0;          // plain ASCII: nothing pending
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t needed = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return back < needed ? back : 0;
  }
  return 0;
}

}  // namespace

void TerminalEmulator::writeBytes(const char *data, size_t len) {
  ++writeDepth_;
  // libvterm turns a character whose bytes come in two writes into two replacement characters:
  // an incomplete character at the end waits here for the rest.
  std::string joined;
  if (!utf8Tail_.empty()) {
    joined.reserve(utf8Tail_.size() + len);
    joined.append(utf8Tail_).append(data, len);
    utf8Tail_.clear();
    data = joined.data();
    len = joined.size();
  }
  const size_t keep = incompleteUtf8Tail(data, len);
  utf8Tail_.assign(data + len - keep, keep);
  scanner_.feed(data, len - keep, *sink_);
  sink_->flush();
  vterm_screen_flush_damage(screen_);
  --writeDepth_;
  changed();
}

void TerminalEmulator::changed() {
  dirty_ = true;
  if (writeDepth_ == 0 && onChanged) onChanged();
}

void TerminalEmulator::emitOutput(const char *data, size_t len) {
  if (onOutput) onOutput(QString::fromUtf8(data, static_cast<qsizetype>(len)));
}

void TerminalEmulator::textInput(const QString &text) {
  if (!text.isEmpty() && onOutput) onOutput(text);
}

bool TerminalEmulator::keyInput(int key, Qt::KeyboardModifiers mods, const QString &text) {
  const int m = vtermModifiers(mods);
  for (const NamedKey &k : kNamedKeys) {
    if (k.qt != key) continue;
    int km = m;
    if (key == Qt::Key_Backtab) km |= VTERM_MOD_SHIFT;
    vterm_keyboard_key(vt_, k.key, static_cast<VTermModifier>(km));
    return true;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
    vterm_keyboard_key(vt_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1)), static_cast<VTermModifier>(m));
    return true;
  }
  const bool ctrl = mods & Qt::ControlModifier;
  const bool alt = mods & Qt::AltModifier;
  const QString esc = alt ? QStringLiteral("\x1b") : QString();
  if (ctrl) {
    // Control with a letter or one of @[\]^_ and space: the control character.
    int c = -1;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) c = key - Qt::Key_A + 1;
    else if (key == Qt::Key_At || key == Qt::Key_Space || key == Qt::Key_2) c = 0;
    else if (key == Qt::Key_BracketLeft) c = 0x1b;
    else if (key == Qt::Key_Backslash) c = 0x1c;
    else if (key == Qt::Key_BracketRight) c = 0x1d;
    else if (key == Qt::Key_AsciiCircum || key == Qt::Key_6) c = 0x1e;
    else if (key == Qt::Key_Underscore || key == Qt::Key_Minus) c = 0x1f;
    else if (key == Qt::Key_Question) c = 0x7f;
    if (c >= 0) {
      textInput(esc + QChar(char16_t(c)));
      return true;
    }
  }
  // Text as typed (with Alt, after ESC): the letter keeps the case it was typed in.
  QString typed = text;
  typed.removeIf([](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; });
  if (typed.isEmpty()) return false;
  textInput(esc + typed);
  return true;
}

void TerminalEmulator::paste(const QString &text) {
  if (text.isEmpty()) return;
  QString body = text;
  if (scanner_.bracketedPaste()) {
    // No ESC inside the bracket: a pasted "ESC[201~" must not end it early and run the rest as keys.
    body.remove(QChar(0x1b));
    textInput(QStringLiteral("\x1b[200~") + body + QStringLiteral("\x1b[201~"));
  } else {
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    body.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    textInput(body);
  }
}

std::optional<QString> TerminalEmulator::defaultMouseReport(const TerminalMouseEvent &e) const {
  const TerminalMouseMode mode = mouseMode();
  if (mode == TerminalMouseMode::none) return std::nullopt;
  if (e.isWheel()) {
    if (!mouseModeWantsWheel(mode) || !e.down) return std::nullopt;
    return encodeTerminalMouseReport(mouseEncoding(), 64 + (e.button - TerminalMouseEvent::wheelUp), e.col, e.row);
  }
  const int code = e.button - 1;
  if (mode == TerminalMouseMode::clickOnly) {
    if (!e.down) return std::nullopt;
    return encodeTerminalMouseReport(mouseEncoding(), code, e.col, e.row);
  }
  return encodeTerminalMouseReport(mouseEncoding(), code, e.col, e.row, !e.down);
}

bool TerminalEmulator::mouseInput(const TerminalMouseEvent &e) {
  const std::optional<QString> report = mouseHandler ? mouseHandler(e) : defaultMouseReport(e);
  if (!report || report->isEmpty()) return false;
  textInput(*report);
  return true;
}

void TerminalEmulator::eraseScrollbackOnly() {
  if (altScreen_ || ring_.empty()) return;
  dropped_ += static_cast<int64_t>(ring_.size());
  ring_.clear();
  changed();
}

void TerminalEmulator::resize(int cols, int rows, int cellWidth, int cellHeight) {
  if (cols >= 1 && rows >= 1 && (cols != cols_ || rows != rows_)) {
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows, cols);
    vterm_screen_flush_damage(screen_);
    changed();
  }
  if (onResize) onResize(cols, rows, cellWidth, cellHeight);
}

TerminalCell TerminalEmulator::convert(const void *vc) const {
  const VTermScreenCell &c = *static_cast<const VTermScreenCell *>(vc);
  TerminalCell out;
  if (c.chars[0] == static_cast<uint32_t>(-1)) {  // the right half of a wide character
    out.ch = 0;
    out.width = 0;
  } else {
    out.ch = c.chars[0];
    out.width = static_cast<uint8_t>(c.width < 1 ? 1 : c.width);
  }
  uint8_t a = 0;
  if (c.attrs.bold) a |= TerminalCell::bold;
  if (c.attrs.italic) a |= TerminalCell::italic;
  if (c.attrs.underline) a |= TerminalCell::underline;
  if (c.attrs.reverse) a |= TerminalCell::reverse;
  if (c.attrs.strike) a |= TerminalCell::strike;
  VTermColor fg = c.fg, bg = c.bg;
  if (VTERM_COLOR_IS_DEFAULT_FG(&fg)) a |= TerminalCell::defaultFg;
  if (VTERM_COLOR_IS_DEFAULT_BG(&bg)) a |= TerminalCell::defaultBg;
  vterm_screen_convert_color_to_rgb(screen_, &fg);
  vterm_screen_convert_color_to_rgb(screen_, &bg);
  out.fg = 0xFF000000u | (uint32_t(fg.rgb.red) << 16) | (uint32_t(fg.rgb.green) << 8) | fg.rgb.blue;
  out.bg = 0xFF000000u | (uint32_t(bg.rgb.red) << 16) | (uint32_t(bg.rgb.green) << 8) | bg.rgb.blue;
  out.attrs = a;
  return out;
}

std::vector<TerminalCell> TerminalEmulator::lineCells(int64_t line) const {
  std::vector<TerminalCell> out;
  if (line < dropped_) return out;
  const int64_t index = line - dropped_;
  TerminalCell blank;
  blank.fg = defaultFg_;
  blank.bg = defaultBg_;
  if (index < static_cast<int64_t>(ring_.size())) {
    out = ring_[static_cast<size_t>(index)];
    out.resize(std::max<size_t>(out.size(), static_cast<size_t>(cols_)), blank);
    return out;
  }
  const int row = static_cast<int>(index - static_cast<int64_t>(ring_.size()));
  if (row >= rows_) return out;
  out.reserve(static_cast<size_t>(cols_));
  VTermScreenCell c;
  for (int col = 0; col < cols_; ++col) {
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &c)) {
      out.push_back(blank);
      continue;
    }
    out.push_back(convert(&c));
  }
  return out;
}

TerminalCell TerminalEmulator::cellAt(int64_t line, int col) const {
  const auto cells = lineCells(line);
  if (col < 0 || col >= static_cast<int>(cells.size())) return TerminalCell{};
  return cells[static_cast<size_t>(col)];
}

QString TerminalEmulator::textBetween(TerminalPoint from, TerminalPoint to) const {
  if (to < from) std::swap(from, to);
  QString out;
  for (int64_t line = std::max(from.line, dropped_); line <= to.line; ++line) {
    const auto cells = lineCells(line);
    if (cells.empty()) break;
    const int start = line == from.line ? from.col : 0;
    const int end = line == to.line ? std::min<int>(to.col, static_cast<int>(cells.size())) : static_cast<int>(cells.size());
    QString text;
    for (int col = std::max(start, 0); col < end; ++col) {
      const char32_t ch = cells[static_cast<size_t>(col)].ch;
      if (cells[static_cast<size_t>(col)].width == 0) continue;
      if (ch == 0) text += QLatin1Char(' ');
      else text += QString::fromUcs4(&ch, 1);
    }
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    if (line != std::max(from.line, dropped_)) out += QLatin1Char('\n');
    out += text;
  }
  return out;
}

TerminalPoint TerminalEmulator::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state_, &pos);
  return {screenTop() + pos.row, pos.col};
}

}  // namespace cv
