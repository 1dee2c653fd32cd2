// The terminal emulator and its pre-scanner, the clipboard policy of remote programs, keys, pastes
// and mouse reports: pure classes, tables of cases.
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>

#include "common/widgets/terminal_mouse_interaction.h"
#include "core_fixture.h"
#include "utils/task_helpers.h"
#include "common/widgets/terminal_shortcuts.h"
#include "log.h"
#include "models/corvane_terminal.h"
#include "models/terminal_mouse.h"
#include "terminal/terminal_prescanner.h"

namespace {

using cv::TerminalMouseEncoding;
using cv::TerminalMouseMode;

struct ScanRecord : cv::TerminalPrescanner::Sink {
  std::string passed;
  std::vector<std::string> bodies;
  int oversized = 0;
  int erased = 0;
  void pass(const char *d, size_t n) override { passed.append(d, n); }
  void osc52Found(std::string_view body, bool big) {
    if (big) ++oversized;
    else bodies.emplace_back(body);
  }
  void osc52(std::string_view body, bool big) override { osc52Found(body, big); }
  void eraseScrollback() override { ++erased; }
};

TEST(TerminalPrescanner, TakesOutClipboardStringsWholeAndPassesEverythingElseInOrder) {
  struct Case {
    const char *name;
    std::vector<std::string> pieces;
    std::string passed;
    std::vector<std::string> osc52;
    int erased;
  };
  const std::vector<Case> cases = {
      {"clipboard string cut across three writes", {"a\x1b]5", "2;c;aGk", "=\x07" "b"}, "ab", {"c;aGk="}, 0},
      {"ended by ST", {"\x1b]52;c;aGk=\x1b\\"}, "", {"c;aGk="}, 0},
      {"ESC held at the end of a write", {"x\x1b", "]52;;YQ==\x07y"}, "xy", {";YQ=="}, 0},
      {"other OSC goes to the emulator", {"\x1b]0;ti", "tle\x07z"}, "\x1b]0;title\x07z", {}, 0},
      {"OSC 521 is not 52", {"\x1b]521;x\x07"}, "\x1b]521;x\x07", {}, 0},
      {"clipboard string cut short by another escape is dropped", {"\x1b]52;c;aG\x1b[1mX"}, "\x1b[1mX", {}, 0},
      {"CSI 3 J reported after the bytes before it", {"A\x1b[3", "JB"}, "A\x1b[3JB", {}, 1},
      {"CSI 2 J and private 3 J are not", {"\x1b[2J\x1b[?3J\x1b[3;1J"}, "\x1b[2J\x1b[?3J\x1b[3;1J", {}, 0},
      {"CSI held until complete", {"a\x1b[3", "1m", "b"}, "a\x1b[31mb", {}, 0},
      {"CSI with 17 parameters is dropped", {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mX"}, "X", {}, 0},
      {"CSI with 16 parameters passes", {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16mX"},
       "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16mX", {}, 0},
      {"CSI cut by ESC is dropped", {"\x1b[1;2\x1b[0m"}, "\x1b[0m", {}, 0},
      {"DCS string passes", {"\x1bP1$r\x1b\\ok"}, "\x1bP1$r\x1b\\ok", {}, 0},
  };
  for (const auto &c : cases) {
    cv::TerminalPrescanner scanner;
    ScanRecord rec;
    for (const auto &p : c.pieces) scanner.feed(p.data(), p.size(), rec);
    EXPECT_EQ(rec.passed, c.passed) << c.name;
    EXPECT_EQ(rec.bodies, c.osc52) << c.name;
    EXPECT_EQ(rec.erased, c.erased) << c.name;
  }
}

TEST(TerminalPrescanner, TracksMouseAndPasteModesAndTheFullReset) {
  cv::TerminalPrescanner scanner;
  ScanRecord rec;
  auto feed = [&](const std::string &s) { scanner.feed(s.data(), s.size(), rec); };
  feed("\x1b[?1002;1006;2004h");
  EXPECT_EQ(scanner.mouseMode(), TerminalMouseMode::drag);
  EXPECT_EQ(scanner.mouseEncoding(), TerminalMouseEncoding::sgr);
  EXPECT_TRUE(scanner.bracketedPaste());
  feed("\x1b[?1003h\x1b[?1015h");
  EXPECT_EQ(scanner.mouseMode(), TerminalMouseMode::anyMotion);
  EXPECT_EQ(scanner.mouseEncoding(), TerminalMouseEncoding::urxvt);
  feed("\x1b[?1002l");  // not the mode in force: nothing changes
  EXPECT_EQ(scanner.mouseMode(), TerminalMouseMode::anyMotion);
  feed("\x1b[?1003l\x1b[?9h\x1b[?1005h");
  EXPECT_EQ(scanner.mouseMode(), TerminalMouseMode::clickOnly);
  EXPECT_EQ(scanner.mouseEncoding(), TerminalMouseEncoding::utf8);
  feed("\x1b" "c");
  EXPECT_EQ(scanner.mouseMode(), TerminalMouseMode::none);
  EXPECT_EQ(scanner.mouseEncoding(), TerminalMouseEncoding::normal);
  EXPECT_FALSE(scanner.bracketedPaste());
}

TEST(TerminalPrescanner, AnOversizedClipboardStringIsReportedWithoutItsText) {
  cv::TerminalPrescanner scanner;
  ScanRecord rec;
  const std::string head = "\x1b]52;c;";
  scanner.feed(head.data(), head.size(), rec);
  const std::string block(1 << 20, 'A');
  for (size_t sent = 0; sent <= cv::TerminalPrescanner::kMaxOsc52Body; sent += block.size())
    scanner.feed(block.data(), block.size(), rec);
  scanner.feed("\x07ok", 3, rec);
  EXPECT_EQ(rec.oversized, 1);
  EXPECT_TRUE(rec.bodies.empty());
  EXPECT_EQ(rec.passed, "ok");
}

// ---- the emulator ----

QString screenText(const cv::TerminalEmulator &t) {
  return t.textBetween({t.firstLine(), 0}, {t.screenTop() + t.viewHeight() - 1, t.viewWidth()});
}

// Escape strings ended or cut short in odd places (which the parser once read with a length of
// -1, past the output) reach nobody with text from beyond them.
TEST(TerminalEmulatorScreen, AnEmptyOscSequenceAfterAnotherReadsNothingPastTheOutput) {
  cv::TerminalEmulator t;
  t.resize(40, 4, 8, 16);
  QStringList seen;
  t.onPrivateOSC = [&](const QString &code, const QStringList &args) { seen << code + QLatin1Char('|') + args.join(QLatin1Char(',')); };
  // A heap copy of the exact bytes, so that a read past them is one past an allocation.
  const QByteArray odd("\x03\x1b]52;c;aGk=\x07\x1b]51;pc;aGk=\x1b\\\x1b]52;C;aGk=\x07");
  std::vector<char> copy(odd.begin(), odd.end());
  t.writeBytes(copy.data(), copy.size());
  EXPECT_TRUE(seen.contains(QStringLiteral("52|C,aGk=")));
  // A charset designation, then a stray string terminator; and a terminator split between writes.
  const QByteArray stray("\x1b(]0;ti\x01r\x1b\\\x1b[9;9H\x1b]2;t\x1b");
  std::vector<char> strayCopy(stray.begin(), stray.end());
  t.writeBytes(strayCopy.data(), strayCopy.size());
  t.writeBytes("\\x", 2);
  for (const QString &s : seen)
    EXPECT_FALSE(s.contains(QLatin1Char('\\')) || s.contains(QLatin1Char('\x1b'))) << s.toStdString();
}

// A repeat of the last character with a count in the millions ends at once, bounded, and fills the
// screen; a small count repeats exactly.
TEST(TerminalEmulatorScreen, AHugeRepeatCountIsBounded) {
  cv::TerminalEmulator t;
  t.resize(10, 3, 8, 16);
  QElapsedTimer clock;
  clock.start();
  const QByteArray huge("a\x1b[999999999b");
  t.writeBytes(huge.constData(), size_t(huge.size()));
  // A billion repeats take minutes; a bounded repeat milliseconds, seconds on a busy machine.
  EXPECT_LT(clock.elapsed(), 20000);
  EXPECT_TRUE(screenText(t).contains(QStringLiteral("aaaaaaaaaa")));
  cv::TerminalEmulator small;
  small.resize(10, 3, 8, 16);
  const QByteArray three("x\x1b[3b|");
  small.writeBytes(three.constData(), size_t(three.size()));
  EXPECT_TRUE(screenText(small).startsWith(QStringLiteral("xxxx|")));
}

// The emulator repeats a glyph without width forever (nothing drawn yet, a combining mark after the
// cursor moved, a C1 control sent as UTF-8), and a wide glyph past the row's end: such a repeat is
// dropped and the output goes on. After a character of one cell the repeat works, also when a mark
// joined it.
TEST(TerminalEmulatorScreen, ARepeatOfAGlyphWithoutWidthIsDropped) {
  struct Case {
    const char *output;
    const char *screenStart;
  };
  const Case cases[] = {
      {"\x1b[b|", "|"},
      {"\x05\x1b[3b|", "|"},
      {"\xcc\x81\x1b[b|", nullptr},                // a mark with nothing before it
      {"abc\r\xcc\x81\x1b[b|", nullptr},           // a mark after the cursor moved
      {"abc\x1b[H\xe2\x80\x8b\x1b[2b|", nullptr},  // a zero-width space after a cursor move
      {"\xe1\x85\xa0\x1b[b|", nullptr},            // a conjoining vowel on its own
      {"x\xc2\x85\x1b[b|", nullptr},               // a C1 control as UTF-8
      {"[\xe4\xb8\xad\x1b[222b|", "[\xe4\xb8\xad|"},    // a wide glyph, its last copy half past the row
      {"\xf0\x9f\x98\x80\x1b[40b|", nullptr},           // an emoji
      {"\xe2\x94\x80\x1b[3b|", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80|"},  // a line-drawing character repeats
      {"x\x1b[3b|", "xxxx|"},
      {"ab\r\n\x1b[2b|", "ab"},
      {"\x1b[31mq\x1b[0m\x1b[2b|", "qqq|"},
      {"\x1bPbbb\x1b[2b|", "|"},                  // a device-control string's text is not drawn
      {"\x1b]bbb\x1b[2b|", "|"},                  // nor an operating-system command's
      {"\x1b]\x1b[bbb\x1b[2b|", "bbbb|"},          // a string ended by a dropped sequence
      {"\x1b$[\x1e\x1en\x1b[2b|", "nnn|"},          // a control sequence opened after intermediates
      {"\x1b$Pbb\x1b[2b|", "bbbb|"},                // a string opened after intermediates
      {"\x1b\x1b[b[b|", "[b|"},                     // an ESC that an ESC made nothing
  };
  for (const Case &c : cases) {
    cv::TerminalEmulator t;
    t.resize(20, 3, 8, 16);
    QElapsedTimer clock;
    clock.start();
    t.writeBytes(c.output, std::strlen(c.output));
    EXPECT_LT(clock.elapsed(), 20000) << c.output;
    const QString shown = screenText(t);
    EXPECT_TRUE(shown.contains(QLatin1Char('|'))) << c.output;
    if (c.screenStart) {
      EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.screenStart))) << c.output << " -> " << shown.toStdString();
    }
  }
  // A mark that joined its letter leaves the letter repeatable.
  cv::TerminalEmulator joined;
  joined.resize(20, 3, 8, 16);
  const QByteArray text = QStringLiteral("e\u0301\x1b[2b|").toUtf8();
  joined.writeBytes(text.constData(), size_t(text.size()));
  EXPECT_TRUE(screenText(joined).startsWith(QStringLiteral("eee|"))) << screenText(joined).toStdString();
}

// C1 controls written in UTF-8 draw nothing, in insert mode too (the emulator moved a line's cells
// by a negative count for them), wherever the writes cut them; the characters around them stay.
// The emulator keeps a lead byte pending across control characters, sequences, 0xFE and 0xFF, and
// leaving a C1 control out can put an earlier lead byte before another C1 byte: neither makes one
// either (a C1 byte left without its lead shows as the replacement character).
TEST(TerminalEmulatorScreen, C1ControlsInUtf8DrawNothing) {
  const struct {
    const char *text;
    const char *shownFirst;  // what the screen starts with
    const char *alsoShown;
  } cases[] = {
      {"\x1b[4h\xc2\x8el\xc2\x85m\xc2\xa0n\xc2\xc2\x9fo\xc2\xc2\x80\x85p", "lm\xc2\xa0n", "p"},
      {"\x1b[4hq\xc2\n\x8er", "q", "r"},                // a line feed between lead and C1 byte
      {"\x1b[4hq\xc2\x1b[1m\x85r\xc2\x7f\x8es", "q", "s"},  // a sequence, a DEL
      {"\x1b[4hq\xc2\xff\n\x8er\xc2\xfe\x85s", "q", "s"},     // bytes no character starts with
      {"\x1b[4hq\xc2\xc2\x9f\x85r", "q", "r"},          // the earlier lead of a left-out pair
  };
  for (const auto &c : cases) {
    const QByteArray text(c.text);
    for (qsizetype cut = 1; cut < text.size(); ++cut) {
      cv::TerminalEmulator t;
      t.resize(20, 3, 8, 16);
      t.writeBytes(text.constData(), static_cast<size_t>(cut));
      t.writeBytes(text.constData() + cut, static_cast<size_t>(text.size() - cut));
      const QString shown = screenText(t);
      EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.shownFirst))) << c.text << " cut at " << cut << ": " << shown.toStdString();
      EXPECT_TRUE(shown.contains(QString::fromUtf8(c.alsoShown))) << c.text << " cut at " << cut;
      for (QChar ch : shown) EXPECT_FALSE(ch.unicode() >= 0x80 && ch.unicode() <= 0x9f) << c.text << " cut at " << cut;
    }
  }
}

// A character whose bytes come in several writes is shown whole, wherever the writes cut it.
TEST(TerminalEmulatorScreen, ACharacterSplitBetweenWritesIsShownWhole) {
  const QByteArray text = QStringLiteral("a\u00e9b\u4e2dc\U0001F600d").toUtf8();
  for (qsizetype cut = 1; cut < text.size(); ++cut) {
    CorvaneTerminal t([] { return TerminalClipboardWritePermission::denied; }, {}, {});
    t.resize(40, 4, 8, 16);
    t.writeBytes(text.constData(), static_cast<size_t>(cut));
    t.writeBytes(text.constData() + cut, static_cast<size_t>(text.size() - cut));
    const QString shown = screenText(t);
    EXPECT_FALSE(shown.contains(QChar(QChar::ReplacementCharacter))) << "cut at " << cut;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("a\u00e9b"))) << "cut at " << cut;
  }
}

TEST(TerminalEmulatorScreen, EraseScrollbackKeepsOnlyTheScreenInTheMainBufferOnly) {
  CorvaneTerminal t([] { return TerminalClipboardWritePermission::denied; }, {}, {});
  t.resize(80, 24, 8, 16);
  for (int i = 0; i < 500; ++i) t.write(QStringLiteral("line %1\r\n").arg(i));
  EXPECT_EQ(t.lineCount(), 500 + 1);  // 477 above the screen, 24 on it
  const auto cursor = t.cursor();
  t.write(QStringLiteral("\x1b[3J"));
  EXPECT_EQ(t.lineCount(), 24);
  EXPECT_EQ(t.cursor().col, cursor.col);
  EXPECT_TRUE(screenText(t).contains(QStringLiteral("line 499")));
  // The alternate buffer has no scrollback; the main one keeps what it had.
  for (int i = 0; i < 30; ++i) t.write(QStringLiteral("more %1\r\n").arg(i));
  const int kept = t.scrollbackLines();
  t.write(QStringLiteral("\x1b[?1049h\x1b[3J"));
  EXPECT_TRUE(t.isAltBuffer());
  t.write(QStringLiteral("\x1b[?1049l"));
  EXPECT_EQ(t.scrollbackLines(), kept);
}

TEST(TerminalEmulatorScreen, ScrollbackIsARingAndLinesKeepTheirAbsoluteNumbers) {
  cv::TerminalEmulator t(100);
  t.resize(20, 5, 8, 16);
  for (int i = 0; i < 300; ++i) t.write(QStringLiteral("n%1\r\n").arg(i));
  EXPECT_EQ(t.scrollbackLines(), 100);
  EXPECT_EQ(t.firstLine(), 300 - 4 - 100);
  EXPECT_EQ(t.textBetween({t.firstLine(), 0}, {t.firstLine(), 20}), QStringLiteral("n196"));
  EXPECT_TRUE(t.lineCells(t.firstLine() - 1).empty());
  // Wide characters and bad UTF-8 show; the replacement character stands for the bad bytes.
  t.write(QStringLiteral("中文"));
  t.writeBytes("\xff\xc3(", 3);
  const QString last = t.textBetween({t.cursor().line, 0}, {t.cursor().line, 20});
  EXPECT_TRUE(last.startsWith(QStringLiteral("中文"))) << last.toStdString();
  EXPECT_TRUE(last.contains(QChar(0xFFFD)));
}

// ---- the clipboard policy ----

TEST(TerminalClipboardPolicy, PermissionFollowsSessionOptionAndConsent) {
  using P = TerminalClipboardWritePermission;
  struct Case {
    bool session;
    const char *option;
    bool consent;
    P expected;
  };
  const Case cases[] = {{false, "Y", true, P::denied},    {true, "Y", false, P::allowed},  {true, "", true, P::unconfigured},
                        {true, "", false, P::denied},     {true, "N", true, P::denied},   {true, "yes", true, P::denied}};
  for (const auto &c : cases)
    EXPECT_EQ(terminalClipboardWritePermission(QString::fromLatin1(c.option), c.consent, c.session), c.expected)
        << c.option << " consent " << c.consent << " session " << c.session;
}

struct ClipboardRun {
  std::vector<QString> written, blocked, succeeded, logs;
};

ClipboardRun runOsc(TerminalClipboardWritePermission permission, const std::vector<std::string> &pieces,
                    bool writerSucceeds = true) {
  ClipboardRun run;
  const int sink = cv::addLogSink([&](const QString &line) {
    if (line.startsWith(QStringLiteral("[CorvaneTerminal]"))) run.logs.push_back(line);
  });
  {
    CorvaneTerminal t([&] { return permission; }, [&](const QString &s) { run.blocked.push_back(s); },
                      [&](const QString &s) { run.succeeded.push_back(s); },
                      [&](const QString &s) {
                        run.written.push_back(s);
                        return QtFuture::makeReadyFuture(writerSucceeds);
                      });
    bool replied = false;
    t.onOutput = [&](const QString &) { replied = true; };
    for (const auto &p : pieces) t.writeBytes(p.data(), p.size());
    EXPECT_FALSE(replied);  // a refusal never answers the remote program
  }
  cv::removeLogSink(sink);
  return run;
}

TEST(TerminalClipboardPolicy, ClipboardRequestsOfRemotePrograms) {
  using P = TerminalClipboardWritePermission;
  struct Case {
    const char *name;
    P permission;
    std::string stream;
    const char *log;                 // the one log line, "" for none
    std::optional<QString> written;  // what reached the clipboard
    std::optional<QString> blocked;
  };
  const QString hi = QStringLiteral("hi");
  const std::vector<Case> cases = {
      {"query rejected even when allowed", P::allowed, "\x1b]52;c;?\x07", "Rejected OSC 52 clipboard query", {}, {}},
      {"primary only is not written", P::allowed, "\x1b]52;p;aGk=\x07", "Ignored unsupported OSC 52 selection", {}, {}},
      {"pc writes the clipboard only", P::allowed, "\x1b]52;pc;aGk=\x07", "Ignored unsupported OSC 52 selections", hi, {}},
      {"empty selection writes", P::allowed, "\x1b]52;;aGk=\x1b\\", "", hi, {}},
      {"capital C is malformed", P::allowed, "\x1b]52;C;aGk=\x07", "Rejected malformed OSC 52 command", {}, {}},
      {"three parameters are malformed", P::allowed, "\x1b]52;c;aGk=;x\x07", "Rejected malformed OSC 52 command", {}, {}},
      {"denied before the selection is looked at", P::denied, "\x1b]52;p;aGk=\x07", "Rejected unauthorized OSC 52 write", {}, {}},
      {"base64 of bytes that are not UTF-8", P::allowed, "\x1b]52;c;/w==\x07", "Rejected malformed OSC 52 payload", {}, {}},
      {"not base64", P::allowed, "\x1b]52;c;@@@\x07", "Rejected malformed OSC 52 payload", {}, {}},
      {"undecided waits for consent", P::unconfigured, "\x1b]52;c;aGk=\x07", "Blocked OSC 52 write pending consent", {}, hi},
      {"empty data writes the empty text", P::allowed, "\x1b]52;c;\x07", "", QString(), {}},
  };
  for (const auto &c : cases) {
    const ClipboardRun run = runOsc(c.permission, {c.stream});
    if (*c.log) {
      ASSERT_EQ(run.logs.size(), 1u) << c.name;
      EXPECT_EQ(run.logs.back(), QStringLiteral("[CorvaneTerminal] ") + QString::fromLatin1(c.log)) << c.name;
    } else {
      EXPECT_TRUE(run.logs.empty()) << c.name;
    }
    EXPECT_EQ(run.written.empty() ? std::nullopt : std::optional<QString>(run.written[0]), c.written) << c.name;
    EXPECT_EQ(run.succeeded.size(), c.written ? 1u : 0u) << c.name;
    EXPECT_EQ(run.blocked.empty() ? std::nullopt : std::optional<QString>(run.blocked[0]), c.blocked) << c.name;
  }
}

TEST(TerminalClipboardPolicy, AFailedWriteTurnsIntoTheBlockedHook) {
  const ClipboardRun run = runOsc(TerminalClipboardWritePermission::allowed, {"\x1b]52;c;aGk=\x07"}, false);
  ASSERT_EQ(run.logs.size(), 1u);
  EXPECT_EQ(run.logs[0], QStringLiteral("[CorvaneTerminal] OSC 52 clipboard write requires interaction"));
  EXPECT_EQ(run.blocked, std::vector<QString>{QStringLiteral("hi")});
  EXPECT_TRUE(run.succeeded.empty());
}

TEST(TerminalClipboardPolicy, LongRequestsArriveWholeAcrossManyWrites) {
  // Far past what the emulator library keeps of an OSC string, cut into small writes.
  const QString text = QString(100000, QLatin1Char('x')) + QStringLiteral("end");
  const std::string stream = "\x1b]52;c;" + text.toUtf8().toBase64().toStdString() + "\x07";
  std::vector<std::string> pieces;
  for (size_t at = 0; at < stream.size(); at += 1000) pieces.push_back(stream.substr(at, 1000));
  const ClipboardRun run = runOsc(TerminalClipboardWritePermission::allowed, pieces);
  ASSERT_EQ(run.written.size(), 1u);
  EXPECT_EQ(run.written[0], text);
}

TEST(TerminalClipboardPolicy, DataLengthLimitIsExact) {
  // 22,369,624 characters decode to exactly 16 MiB; one character more is refused unread.
  QString data(CorvaneTerminal::kMaxOsc52Data, QLatin1Char('A'));
  data[data.size() - 1] = QLatin1Char('=');
  data[data.size() - 2] = QLatin1Char('=');
  const auto decoded = CorvaneTerminal::decodeOsc52Data(data);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), CorvaneTerminal::kMaxOsc52Bytes);
  std::vector<QString> logs;
  const int sink = cv::addLogSink([&](const QString &line) { logs.push_back(line); });
  EXPECT_FALSE(CorvaneTerminal::decodeOsc52Data(data + QLatin1Char('A')).has_value());
  cv::removeLogSink(sink);
  EXPECT_EQ(logs, std::vector<QString>{QStringLiteral("[CorvaneTerminal] Rejected oversized OSC 52 payload")});
}

// ---- keys and pastes ----

TEST(TerminalKeys, KeysAreEncodedAsAVtTerminalSendsThem) {
  struct Case {
    const char *name;
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    QString sent;
  };
  const Case cases[] = {
      {"Alt+a keeps the letter as typed", Qt::Key_A, Qt::AltModifier, QStringLiteral("a"), QStringLiteral("\x1b" "a")},
      {"Alt+Shift+A", Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("A"), QStringLiteral("\x1b" "A")},
      {"Ctrl+C interrupts", Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"), QStringLiteral("\x03")},
      {"Ctrl+Alt+c", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, QString(), QStringLiteral("\x1b\x03")},
      {"Enter", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), QStringLiteral("\r")},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, QString(), QStringLiteral("\x7f")},
      {"Up", Qt::Key_Up, Qt::NoModifier, QString(), QStringLiteral("\x1b[A")},
      {"F5", Qt::Key_F5, Qt::NoModifier, QString(), QStringLiteral("\x1b[15~")},
      {"text", Qt::Key_unknown, Qt::NoModifier, QStringLiteral("é中"), QStringLiteral("é中")},
  };
  for (const auto &c : cases) {
    cv::TerminalEmulator t;
    QString sent;
    t.onOutput = [&](const QString &s) { sent += s; };
    EXPECT_TRUE(t.keyInput(c.key, c.mods, c.text)) << c.name;
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

TEST(TerminalKeys, BracketedPasteCannotBeClosedByThePastedText) {
  cv::TerminalEmulator t;
  QString sent;
  t.onOutput = [&](const QString &s) { sent += s; };
  t.paste(QStringLiteral("ls\nrm -rf ~"));
  EXPECT_EQ(sent, QStringLiteral("ls\rrm -rf ~"));  // without the mode, as typed
  sent.clear();
  t.write(QStringLiteral("\x1b[?2004h"));
  t.paste(QStringLiteral("one\ntwo\x1b[201~\nrm -rf ~\n"));
  EXPECT_EQ(sent, QStringLiteral("\x1b[200~one\ntwo[201~\nrm -rf ~\n\x1b[201~"));
}

// ---- mouse reports ----

TEST(TerminalMouse, ReportEncodings) {
  using E = TerminalMouseEncoding;
  struct Case {
    const char *name;
    E encoding;
    int code, col, row;
    bool release;
    QString text;
  };
  const QString esc = QStringLiteral("\x1b[");
  const Case cases[] = {
      {"SGR press", E::sgr, 0, 9, 4, false, esc + QStringLiteral("<0;10;5M")},
      {"SGR motion", E::sgr, 32, 9, 4, false, esc + QStringLiteral("<32;10;5M")},
      {"SGR release keeps the code", E::sgr, 16, 9, 4, true, esc + QStringLiteral("<16;10;5m")},
      {"normal press", E::normal, 0, 9, 4, false, esc + QStringLiteral("M") + QChar(32) + QChar(42) + QChar(37)},
      {"normal release", E::normal, 0, 9, 4, true, esc + QStringLiteral("M") + QChar(35) + QChar(42) + QChar(37)},
      {"normal past 223", E::normal, 0, 223, 0, false, esc + QStringLiteral("M") + QChar(32) + QChar(0) + QChar(33)},
      {"normal at 223", E::normal, 0, 222, 0, false, esc + QStringLiteral("M") + QChar(32) + QChar(255) + QChar(33)},
      {"UTF-8 up to 2015", E::utf8, 0, 2014, 2015, false,
       esc + QStringLiteral("M") + QChar(32) + QChar(char16_t(2047)) + QChar(0)},
      {"urxvt release", E::urxvt, 4, 0, 0, true, esc + QStringLiteral("39;1;1M")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(encodeTerminalMouseReport(c.encoding, c.code, c.col, c.row, c.release), c.text) << c.name;
}

TEST(TerminalMouse, WheelReportsFollowTheModeAndTheCellUnderThePointer) {
  cv::TerminalEmulator t;
  std::optional<std::pair<int, int>> pointerCell;
  WheelButtonFixMouseHandler handler(&t, [&] { return pointerCell; });
  cv::TerminalMouseEvent wheelDown{cv::TerminalMouseEvent::wheelDown, true, 3, 3};
  t.write(QStringLiteral("\x1b[?9h"));  // click-only tracking wants no wheel
  EXPECT_FALSE(handler(wheelDown).has_value());
  t.write(QStringLiteral("\x1b[?1000h\x1b[?1006h"));
  pointerCell = std::pair<int, int>{0, 0};
  EXPECT_EQ(handler(wheelDown), QStringLiteral("\x1b[<65;1;1M"));
  cv::TerminalMouseEvent wheelUp{cv::TerminalMouseEvent::wheelUp, false, 0, 0};
  EXPECT_FALSE(handler(wheelUp).has_value());  // the button state up: nothing
  pointerCell.reset();
  wheelUp.down = true;
  EXPECT_EQ(handler(wheelUp), QStringLiteral("\x1b[<64;1;1M"));
  EXPECT_EQ(handler({cv::TerminalMouseEvent::left, true, 2, 1}), QStringLiteral("\x1b[<0;3;2M"));
}

struct DragFixture {
  cv::TerminalEmulator terminal;
  cv::TerminalController controller;
  TerminalDragView view;
  TerminalMouseDragReporter reporter;
  std::vector<std::function<void()>> deferred;
  QStringList sent;
  int modifiers = 0;
  DragFixture() {
    view.controller = &controller;
    view.cellAt = [](QPointF p) { return std::optional<std::pair<int, int>>{{int(p.x()), int(p.y())}}; };
    reporter.modifierCode = [this] { return modifiers; };
    reporter.afterEvent = [this](std::function<void()> fn) { deferred.push_back(std::move(fn)); };
    terminal.onOutput = [this](const QString &s) { sent << s; };
  }
  TerminalPointer at(double x, double y, bool down = true) { return {1, true, down, QPointF(x, y)}; }
};

TEST(TerminalMouse, DragReportsPressMotionAndReleaseWhileTracked) {
  DragFixture f;
  f.terminal.write(QStringLiteral("\x1b[?1003h\x1b[?1006h"));
  f.controller.setSelection({0, 0}, {0, 5});
  ASSERT_TRUE(f.reporter.handleDown(f.at(9, 4), f.terminal, &f.view));
  EXPECT_TRUE(f.controller.pointerInputSuspended());
  EXPECT_FALSE(f.controller.hasSelection());
  EXPECT_TRUE(f.reporter.handleMove(f.at(9, 4), f.terminal, &f.view));
  EXPECT_TRUE(f.reporter.handleEnd(f.at(9, 4, false), f.terminal, &f.view));
  EXPECT_EQ(f.sent, QStringList({QStringLiteral("\x1b[<0;10;5M"), QStringLiteral("\x1b[<32;10;5M"),
                                 QStringLiteral("\x1b[<0;10;5m")}));
  for (auto &fn : f.deferred) fn();
  EXPECT_FALSE(f.controller.pointerInputSuspended());

  // Modifiers: Control is 16; Shift with Alt is 12.
  f.sent.clear();
  f.modifiers = 16;
  f.reporter.handleDown(f.at(0, 0), f.terminal, &f.view);
  f.reporter.cancel();
  f.modifiers = 12;
  f.reporter.handleDown(f.at(0, 0), f.terminal, &f.view);
  f.reporter.cancel();
  EXPECT_EQ(f.sent, QStringList({QStringLiteral("\x1b[<16;1;1M"), QStringLiteral("\x1b[<12;1;1M")}));
}

TEST(TerminalMouse, DragIsLeftAloneWithoutMotionTrackingAndStopsWhenTrackingEnds) {
  DragFixture f;
  f.terminal.write(QStringLiteral("\x1b[?1000h"));  // up/down only: the emulator's own click reports
  EXPECT_FALSE(f.reporter.handleDown(f.at(1, 1), f.terminal, &f.view));
  f.terminal.write(QStringLiteral("\x1b[?1002h\x1b[?1006h"));
  ASSERT_TRUE(f.reporter.handleDown(f.at(1, 1), f.terminal, &f.view));
  f.terminal.write(QStringLiteral("\x1b[?1002l"));
  EXPECT_TRUE(f.reporter.handleMove(f.at(2, 1), f.terminal, &f.view));
  EXPECT_TRUE(f.reporter.handleEnd(f.at(2, 1, false), f.terminal, &f.view));
  EXPECT_EQ(f.sent, QStringList({QStringLiteral("\x1b[<0;2;2M")}));  // no motion, no release
}

// ---- the view, clicked and typed like a user ----

struct ViewFixture {
  CorvaneTerminal terminal{[] { return TerminalClipboardWritePermission::denied; }, {}, {}};
  cv::TerminalController controller;
  std::unique_ptr<TerminalMouseInteraction> widget;
  QString sent;
  ViewFixture() {
    widget = std::make_unique<TerminalMouseInteraction>(&terminal, &controller, [this] {
      spawnTap();
    });
    widget->resize(400, 200);
    widget->show();
    terminal.onOutput = [this](const QString &s) { sent += s; };
    widget->view()->setFocus();
    terminal.write(QStringLiteral("hello world"));
    widget->view()->flushPendingPaint();
  }
  void spawnTap() { spawnLogged(terminalSecondaryTap(&terminal, &controller), QStringLiteral("tap")); }
  void selectHello() { controller.setSelection({terminal.screenTop(), 0}, {terminal.screenTop(), 5}); }
};

TEST(TerminalViewInput, CtrlCCopiesASelectionAndOtherwiseInterrupts) {
  ViewFixture f;
  QWidget *target = f.widget->view();
  f.selectHello();
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
  EXPECT_TRUE(f.sent.isEmpty());
  EXPECT_TRUE(f.controller.hasSelection());  // the selection stays

  QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(f.sent, QStringLiteral("\x03\x1b\x03"));  // neither copies: both reach the program
  f.controller.clearSelection();
  f.sent.clear();
  QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(f.sent, QStringLiteral("\x03"));
}

TEST(TerminalViewInput, TypingClearsTheSelectionSoCtrlCInterruptsAgain) {
  ViewFixture f;
  QWidget *target = f.widget->view();
  f.selectHello();
  QTest::keyClick(target, Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone types nothing
  EXPECT_TRUE(f.controller.hasSelection());
  QTest::keyClicks(target, QStringLiteral("sleep 9"));
  QTest::keyClick(target, Qt::Key_Return);
  EXPECT_FALSE(f.controller.hasSelection());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(f.sent, QStringLiteral("sleep 9\r\x03"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST(TerminalViewInput, RightButtonCopiesTheSelectionOrPastesTheClipboard) {
  ViewFixture f;
  QWidget *viewport = f.widget->view()->viewport();
  f.selectHello();
  QGuiApplication::clipboard()->setText(QStringLiteral("x"));
  QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(20, 8));
  EXPECT_TRUE(cvtest::waitUntil([&] { return QGuiApplication::clipboard()->text() == QStringLiteral("hello"); }));
  EXPECT_FALSE(f.controller.hasSelection());
  EXPECT_TRUE(f.sent.isEmpty());

  QGuiApplication::clipboard()->setText(QStringLiteral("ls -l\n"));
  f.terminal.write(QStringLiteral("\x1b[?2004h"));
  QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(20, 8));
  EXPECT_EQ(f.sent, QStringLiteral("\x1b[200~ls -l\n\x1b[201~"));
  f.sent.clear();
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(20, 8));
  EXPECT_TRUE(f.sent.isEmpty());
}

// A tab's view goes before the emulator it draws (the session may still deliver output while it
// closes): what the emulator does afterwards reaches nothing of the view or its pointer handling.
TEST(TerminalViewInput, TheEmulatorOutlivingItsViewCallsNothingOfIt) {
  ViewFixture f;
  ASSERT_TRUE(f.terminal.onChanged);
  ASSERT_TRUE(f.terminal.mouseHandler);
  f.widget.reset();
  EXPECT_FALSE(f.terminal.onChanged) << "the emulator still holds the gone view's change callback";
  EXPECT_FALSE(f.terminal.mouseHandler) << "the emulator still asks the gone view for the cell under the pointer";
  f.terminal.write(QStringLiteral("\r\nlater output"));
  const int64_t row = f.terminal.screenTop() + 1;
  EXPECT_EQ(f.terminal.textBetween({row, 0}, {row, 12}), QStringLiteral("later output"));
}

}  // namespace
