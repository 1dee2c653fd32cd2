#include "terminal/terminal_prescanner.h"

#include <QChar>
#include <cstring>

namespace cv {

namespace {
constexpr char kEsc = 0x1b;
constexpr char kBel = 0x07;
// The largest count a repeat of the last character (CSI n b) is passed with.
constexpr int kMaxRepeat = 65535;

// Whether libvterm may draw `cp` as a glyph without width: a combining mark or format character
// (it joins the glyph before it when the cursor has not moved, otherwise it stands alone with
// width 0), a conjoining jamo, or a C1 control that came as UTF-8 (its width is -1). Unassigned
// code points count too: the library's table may be of another Unicode version.
bool mayDrawWithoutWidth(char32_t cp) {
  if (cp < 0x80) return false;
  if (cp < 0xa0) return true;
  if (cp >= 0x1160 && cp <= 0x11ff) return true;
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return true;
  switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_Control:
      return true;
    default:
      return false;
  }
}

// Whether libvterm may draw `cp` two cells wide: East Asian wide and full-width characters and the
// emoji blocks (a superset of the library's table). Its repeat places such a glyph without
// checking that both cells fit and writes past the row's end when the last one does not.
bool mayDrawWide(char32_t cp) {
  if (cp < 0x1100) return false;
  return cp <= 0x115f || (cp >= 0x2300 && cp <= 0x23ff) || (cp >= 0x2600 && cp <= 0x27bf) ||
         (cp >= 0x2b00 && cp <= 0x2bff) || (cp >= 0x2e80 && cp <= 0xa4cf) || (cp >= 0xa960 && cp <= 0xa97f) ||
         (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe10 && cp <= 0xfe19) ||
         (cp >= 0xfe30 && cp <= 0xfe6f) || (cp >= 0xff00 && cp <= 0xff60) || (cp >= 0xffe0 && cp <= 0xffe6) ||
         (cp >= 0x16fe0 && cp <= 0x18cff) || (cp >= 0x1b000 && cp <= 0x1b2ff) || (cp >= 0x1f000 && cp <= 0x1faff) ||
         (cp >= 0x20000 && cp <= 0x3fffd);
}

}  // namespace

void TerminalPrescanner::trackCodepoint(char32_t cp) {
  if (cp >= 0x80 && cp < 0xa0) repeatable_ = false;  // drawn with a width of -1
  else if (mayDrawWide(cp)) repeatable_ = false;     // see mayDrawWide
  else if (!mayDrawWithoutWidth(cp)) repeatable_ = true;
  else if (!glyphFollows_) repeatable_ = false;  // nothing to join: a glyph of its own without width
  glyphFollows_ = true;
}

void TerminalPrescanner::trackText(const unsigned char *p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const unsigned char b = p[k];
    if (utf8Need_ > 0) {
      if ((b & 0xc0) == 0x80) {
        utf8Cp_ = (utf8Cp_ << 6) | (b & 0x3f);
        if (--utf8Need_ == 0) trackCodepoint(utf8Cp_);
        continue;
      }
      // A character cut short: whatever the emulator makes of it, the next one is unsure.
      utf8Need_ = 0;
      repeatable_ = false;
    }
    if (b >= 0x20 && b < 0x7f) {
      repeatable_ = true;
      glyphFollows_ = true;
    } else if (b < 0x80) {
      glyphFollows_ = false;  // a control: the cursor may have moved
    } else if (b >= 0xc2 && b <= 0xf4) {
      utf8Cp_ = b & (b >= 0xf0 ? 0x07 : b >= 0xe0 ? 0x0f : 0x1f);
      utf8Need_ = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : 1;
    } else {
      repeatable_ = false;  // not UTF-8
    }
  }
}

void TerminalPrescanner::reset() {
  state_ = State::ground;
  escSeq_.clear();
  oscCode_.clear();
  osc52_.clear();
  osc52Oversized_ = false;
  repeatable_ = false;
  stringEnding_ = false;
  breakGlyph();
  mouseMode_ = TerminalMouseMode::none;
  encoding_ = TerminalMouseEncoding::normal;
  bracketedPaste_ = false;
}

void TerminalPrescanner::setMode(int mode, bool on) {
  auto track = [&](TerminalMouseMode m) {
    if (on) mouseMode_ = m;
    else if (mouseMode_ == m) mouseMode_ = TerminalMouseMode::none;
  };
  auto encode = [&](TerminalMouseEncoding e) {
    if (on) encoding_ = e;
    else if (encoding_ == e) encoding_ = TerminalMouseEncoding::normal;
  };
  switch (mode) {
    case 9: track(TerminalMouseMode::clickOnly); break;
    case 1000: track(TerminalMouseMode::upDown); break;
    case 1002: track(TerminalMouseMode::drag); break;
    case 1003: track(TerminalMouseMode::anyMotion); break;
    case 1005: encode(TerminalMouseEncoding::utf8); break;
    case 1006: encode(TerminalMouseEncoding::sgr); break;
    case 1015: encode(TerminalMouseEncoding::urxvt); break;
    case 2004: bracketedPaste_ = on; break;
    default: break;
  }
}

void TerminalPrescanner::feed(const char *p, size_t n, Sink &sink) {
  size_t runStart = 0;  // first byte of the run that goes to the emulator as it is
  auto flush = [&](size_t end) {
    if (end > runStart) sink.pass(p + runStart, end - runStart);
    runStart = end;
  };
  auto deliver52 = [&] {
    sink.osc52(osc52Oversized_ ? std::string_view() : std::string_view(osc52_), osc52Oversized_);
    if (osc52_.capacity() > 4096) std::string().swap(osc52_);
    else osc52_.clear();
    osc52Oversized_ = false;
  };
  size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::ground: {
        const void *e = std::memchr(p + i, kEsc, n - i);
        const size_t at = e ? static_cast<size_t>(static_cast<const char *>(e) - p) : n;
        trackText(reinterpret_cast<const unsigned char *>(p) + i, at - i);
        if (!e) {
          i = n;
          break;
        }
        breakGlyph();
        flush(at);
        i = at + 1;
        runStart = i;  // the ESC is held until the next byte tells what it starts
        state_ = State::escape;
        break;
      }
      case State::escape: {
        const char c = p[i];
        if (stringEnding_) {
          // An ESC inside a string ends it in the emulator too, but the sequence it starts may be
          // dropped here: the emulator would then read what follows as more of the string while
          // this scanner reads it as text. Unless the ESC is the string's terminator itself, the
          // emulator gets a terminator first, so both read on from the same place.
          stringEnding_ = false;
          if (c != '\\') sink.pass("\x1b\\", 2);
        }
        if (c == ']') {
          ++i;
          runStart = i;
          oscCode_.clear();
          state_ = State::oscCode;
          break;
        }
        if (c == '[') {
          ++i;
          runStart = i;
          state_ = State::csi;
          leader_ = 0;
          csiIntermediate_ = false;
          paramCount_ = 0;
          paramStarted_ = false;
          separators_ = 0;
          csi_.assign("\x1b[", 2);
          break;
        }
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
          if (c != kEsc) {
            // ESC before a control or a byte outside ASCII starts no sequence: it is dropped and
            // the byte read as if it came alone (the emulator's parser mishandles the pair).
            runStart = i;
            state_ = State::ground;
            break;
          }
        }
        if (c >= 0x20 && c <= 0x2f) {
          // Intermediates (a character set's designation and the like): held with the ESC until
          // the final byte shows the sequence whole.
          escSeq_.assign(1, kEsc);
          escSeq_ += c;
          ++i;
          runStart = i;
          state_ = State::escIntermediate;
          break;
        }
        if (c == kEsc) {
          // The first ESC was nothing and goes nowhere: passed alone, the emulator would join it
          // with whatever is passed next. The second one is held in its place.
          ++i;
          runStart = i;
          break;
        }
        sink.pass(&kEsc, 1);
        runStart = i;
        ++i;
        if (c == 'P' || c == 'X' || c == '^' || c == '_') {
          state_ = State::string;
        } else {
          if (c == 'c') {  // full reset: the modes go back to their defaults
            mouseMode_ = TerminalMouseMode::none;
            encoding_ = TerminalMouseEncoding::normal;
            bracketedPaste_ = false;
          }
          state_ = State::ground;
        }
        break;
      }
      case State::escIntermediate: {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c >= 0x20 && c <= 0x2f && escSeq_.size() < 8) {
          escSeq_ += static_cast<char>(c);
          ++i;
          runStart = i;
          break;
        }
        if (c >= 0x30 && c <= 0x7e) {
          // The emulator reads a control sequence's or a string's introducer after intermediates
          // as if they were not there, while nothing here would follow it: such a sequence is
          // dropped whole, so both go on reading text.
          const bool opensMore = c == '[' || c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_';
          escSeq_ += static_cast<char>(c);
          if (!opensMore) sink.pass(escSeq_.data(), escSeq_.size());
          ++i;
        }
        // Anything else ends a malformed sequence: it is dropped and the byte read on its own.
        runStart = i;
        state_ = State::ground;
        break;
      }
      case State::csi: {
        // The sequence is held until it is complete: the emulator gets it whole, or not at all.
        const size_t start = i;
        unsigned char final = 0;
        bool cancelled = false;
        while (i < n && !final && !cancelled) {
          const unsigned char c = static_cast<unsigned char>(p[i++]);
          if (c >= '0' && c <= '9') {
            if (!paramStarted_) {
              if (paramCount_ < 16) params_[paramCount_] = 0;
              ++paramCount_;
              paramStarted_ = true;
            }
            if (paramCount_ <= 16) {
              int &v = params_[paramCount_ - 1];
              if (v < 100000) v = v * 10 + (c - '0');
            }
          } else if (c == ';' || c == ':') {
            ++separators_;
            if (!paramStarted_) {
              if (paramCount_ < 16) params_[paramCount_] = 0;
              ++paramCount_;
            }
            paramStarted_ = false;
          } else if (c >= 0x3c && c <= 0x3f) {
            if (paramCount_ == 0 && leader_ == 0) leader_ = static_cast<char>(c);
            else csiIntermediate_ = true;  // malformed: nothing of ours
          } else if (c >= 0x20 && c <= 0x2f) {
            csiIntermediate_ = true;
          } else if (c >= 0x40 && c <= 0x7e) {
            final = c;
          } else if (c == kEsc) {  // another escape cancels the sequence and starts the next
            state_ = State::escape;
            cancelled = true;
          } else if (c == 0x18 || c == 0x1a) {  // CAN and SUB cancel it
            state_ = State::ground;
            cancelled = true;
          }
          // Other control characters are carried out inside a sequence; it goes on.
        }
        runStart = i;
        if (cancelled) break;
        if (csi_.size() <= kMaxCsiBytes) csi_.append(p + start, std::min(i - start, kMaxCsiBytes + 1));
        if (!final) break;
        state_ = State::ground;
        if (csi_.size() > kMaxCsiBytes || separators_ + 1 > kMaxCsiParams) break;
        // The emulator repeats a glyph without width forever: such a repeat is dropped.
        if (final == 'b' && leader_ == 0 && !csiIntermediate_ && !repeatable_) break;
        if (final == 'b' && leader_ == 0 && !csiIntermediate_ && paramCount_ == 1 && params_[0] > kMaxRepeat) {
          // The emulator repeats the last character once per count: a count in the millions
          // would hold the window for minutes. No screen holds more than this many cells.
          const std::string bounded = "\x1b[" + std::to_string(kMaxRepeat) + "b";
          sink.pass(bounded.data(), bounded.size());
          break;
        }
        sink.pass(csi_.data(), csi_.size());
        if (csiIntermediate_) break;
        const int count = paramCount_ < 16 ? paramCount_ : 16;
        if (leader_ == '?' && (final == 'h' || final == 'l')) {
          for (int k = 0; k < count; ++k) setMode(params_[k], final == 'h');
        } else if (leader_ == 0 && final == 'J' && count == 1 && params_[0] == 3) {
          sink.eraseScrollback();
        }
        break;
      }
      case State::oscCode: {
        const char c = p[i];
        if (c >= '0' && c <= '9' && oscCode_.size() < 8) {
          oscCode_ += c;
          ++i;
          runStart = i;
          break;
        }
        if (c == ';' && oscCode_ == "52") {
          ++i;
          runStart = i;
          osc52_.clear();
          osc52Oversized_ = false;
          state_ = State::osc52;
          break;
        }
        // Not a clipboard string: the emulator gets what was held and the rest as it comes.
        sink.pass("\x1b]", 2);
        if (!oscCode_.empty()) sink.pass(oscCode_.data(), oscCode_.size());
        runStart = i;
        state_ = State::osc;
        break;
      }
      case State::osc: {
        for (; i < n; ++i) {
          if (p[i] == kBel) {
            ++i;
            state_ = State::ground;
            break;
          }
          if (p[i] == kEsc) {
            flush(i);
            stringEnding_ = true;
            ++i;
            runStart = i;
            state_ = State::escape;
            break;
          }
        }
        break;
      }
      case State::osc52: {
        const size_t start = i;
        while (i < n && p[i] != kBel && p[i] != kEsc) ++i;
        const size_t len = i - start;
        if (!osc52Oversized_) {
          if (osc52_.size() + len > kMaxOsc52Body) {
            osc52Oversized_ = true;
            std::string().swap(osc52_);
          } else {
            osc52_.append(p + start, len);
          }
        }
        if (i < n) {
          if (p[i] == kBel) {
            state_ = State::ground;
            ++i;
            runStart = i;
            deliver52();
            break;
          }
          state_ = State::osc52Escape;
          ++i;
        }
        runStart = i;
        break;
      }
      case State::osc52Escape: {
        if (p[i] == '\\') {
          state_ = State::ground;
          ++i;
          runStart = i;
          deliver52();
          break;
        }
        // Another escape cut the string short: it is dropped, and the ESC starts the next sequence.
        osc52_.clear();
        osc52Oversized_ = false;
        runStart = i;
        state_ = State::escape;
        break;
      }
      case State::string: {
        for (; i < n; ++i) {
          if (p[i] == kEsc) {
            flush(i);
            stringEnding_ = true;
            ++i;
            runStart = i;
            state_ = State::escape;
            break;
          }
        }
        break;
      }
    }
  }
  flush(n);
}

}  // namespace cv
