// Reads the remote program's output before the emulator does. libvterm 0.1.4 cuts OSC strings that
// span several writes and keeps the mouse encodings and the bracketed-paste mode to itself, so this
// scanner takes every OSC 52 (clipboard) string out of the stream whole, tracks the mouse and paste
// modes, and reports "erase scrollback" (CSI 3 J), which the library ignores. Everything else
// passes through unchanged and in order; the scanner keeps its state across writes. A control
// sequence (CSI) reaches the emulator whole once it is complete, and one with more parameters than
// libvterm 0.1.4 can hold (16) is dropped: that library writes past its argument array on them.
// A repeat of the last character (CSI b) reaches the emulator only while the last character it
// drew has a width: libvterm repeats a zero- or negative-width one forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cv {

// Mouse tracking the remote program asked for (DEC private modes 9, 1000, 1002, 1003).
enum class TerminalMouseMode { none, clickOnly, upDown, drag, anyMotion };
// How mouse reports are encoded (modes 1005, 1006, 1015); the values are the report encodings' indices.
enum class TerminalMouseEncoding { normal = 0, utf8 = 1, sgr = 2, urxvt = 3 };

// Whether a mode sends wheel reports: every tracking mode but click-only.
inline bool mouseModeWantsWheel(TerminalMouseMode m) {
  return m == TerminalMouseMode::upDown || m == TerminalMouseMode::drag || m == TerminalMouseMode::anyMotion;
}

class TerminalPrescanner {
 public:
  // Longest OSC 52 body kept: the base64 length of 16 MiB plus room for the selection. A longer one
  // is still taken out of the stream whole, and reported as oversized without its text.
  static constexpr size_t kMaxOsc52Body = 22369624 + 64;
  static constexpr int kMaxCsiParams = 16;
  static constexpr size_t kMaxCsiBytes = 512;

  struct Sink {
    virtual ~Sink() = default;
    virtual void pass(const char *data, size_t len) = 0;           // bytes for the emulator
    virtual void osc52(std::string_view body, bool oversized) = 0;  // the text after "52;"
    virtual void eraseScrollback() = 0;                             // CSI 3 J, after the bytes before it
  };

  void feed(const char *data, size_t len, Sink &sink);
  void reset();

  TerminalMouseMode mouseMode() const { return mouseMode_; }
  TerminalMouseEncoding mouseEncoding() const { return encoding_; }
  bool bracketedPaste() const { return bracketedPaste_; }

 private:
  enum class State : uint8_t { ground, escape, escIntermediate, csi, oscCode, osc, osc52, osc52Escape, string };
  void setMode(int mode, bool on);
  // Follows the characters the emulator draws from text that passes in the ground state.
  void trackText(const unsigned char *p, size_t n);
  void trackCodepoint(char32_t cp);
  // Anything but drawn text: a later combining mark starts a glyph of its own.
  void breakGlyph() {
    glyphFollows_ = false;
    utf8Need_ = 0;
  }

  State state_ = State::ground;
  // CSI: the leader ('?' or 0), the parameters read so far, and whether the sequence is usable.
  char leader_ = 0;
  bool csiIntermediate_ = false;
  int params_[16] = {};
  int paramCount_ = 0;
  bool paramStarted_ = false;
  int separators_ = 0;
  std::string csi_;  // the sequence so far, ESC [ included
  std::string escSeq_;  // an ESC and its intermediates, waiting for the final byte
  // OSC: the code's digits while it is being read, and the OSC 52 body.
  std::string oscCode_;
  std::string osc52_;
  bool osc52Oversized_ = false;

  // Whether the last character drawn has a width of at least one cell, whether the next combining
  // mark joins it, and a UTF-8 character being read.
  bool repeatable_ = false;
  bool stringEnding_ = false;  // the ESC just read ended an OSC or another string
  bool glyphFollows_ = false;
  char32_t utf8Cp_ = 0;
  int utf8Need_ = 0;

  TerminalMouseMode mouseMode_ = TerminalMouseMode::none;
  TerminalMouseEncoding encoding_ = TerminalMouseEncoding::normal;
  bool bracketedPaste_ = false;
};

}  // namespace cv
