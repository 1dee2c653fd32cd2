// The small shared helpers: sizes, durations, connection texts, colours, peer matching, printers.
#include <QFontMetrics>
#include <QLineEdit>
#include <chrono>

#include "common/colors.h"
#include "common/core_helpers.h"
#include "models/peer_tab_model.h"
#include "common/formatting.h"
#include "common/ui_helpers.h"
#include "common/widgets/font_fit.h"
#include "core_fixture.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"

using namespace std::chrono_literals;

// Checks free helper functions, mostly through tables of inputs and expected results. Where no
// fixed result can be written down, as for font sizes, a slow reference search gives the expected
// one. Helpers that ask the core run in a fixture whose context is bound to the test core, so its
// scripts supply the answers and its call list shows what was asked. Timers and core calls finish
// later, so their tests wait for a condition before checking.
TEST(SmallHelpers, FileSizesInBinaryUnitsWithTwoDecimals) {
  // The unit steps up at exactly 1024: 1023 is still in bytes, and 1536 / 1024 gives 1.50 KB.
  const std::pair<double, const char *> sizes[] = {{0, "0.00 B"},          {1023, "1023.00 B"},
                                                   {1024, "1.00 KB"},      {1536, "1.50 KB"},
                                                   {1048576, "1.00 MB"},   {1073741824, "1.00 GB"},
                                                   {5368709120.0, "5.00 GB"}};
  for (const auto &[bytes, text] : sizes) EXPECT_EQ(readableFileSize(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(SmallHelpers, OnlyLongRunsWithoutSpacesGetBreakOpportunities) {
  const QChar zw(0x200B);
  // Builds the expected text with a zero-width space between neighbouring characters and none at
  // either end.
  const auto opened = [zw](const QString &word) {  // ASCII: one character per unit
    QStringList characters;
    for (QChar c : word) characters << QString(c);
    return characters.join(zw);
  };
  const QString face = QString::fromUcs4(U"\U0001F600");  // one character, two UTF-16 units
  // Only the run that is too long is opened: "notes.txt" has 9 characters, so a limit of 9 leaves
  // it alone and 8 opens it, while "Rename" stays whole. Double spaces and tabs come through as
  // they were.
  const struct {
    QString text;
    int longestRun;
    QString expected;
  } cases[] = {
      {QStringLiteral("Rename notes.txt"), 9, QStringLiteral("Rename notes.txt")},  // no run over the limit
      {QStringLiteral("Rename notes.txt"), 8, QStringLiteral("Rename ") + opened(QStringLiteral("notes.txt"))},
      {QStringLiteral("go  /a/b\tend"), 3, QStringLiteral("go  ") + opened(QStringLiteral("/a/b")) + QStringLiteral("\tend")},
      {face + face + face, 2, face + zw + face + zw + face},  // never inside a character
      {QString(), 4, QString()},
  };
  for (const auto &c : cases) EXPECT_EQ(breakableText(c.text, c.longestRun), c.expected) << c.text.toStdString();
  // What the user reads is unchanged once the break opportunities are taken out again.
  const QString path = QStringLiteral("/home/user/") + QString(300, u'x') + QStringLiteral(" and more");
  // Uses the default limit on a run of 311 characters. Getting the path back shows that breaks are
  // only added and no character is lost or replaced.
  EXPECT_EQ(breakableText(path).remove(zw), path);
}

TEST(SmallHelpers, DurationsAsClockTimeWithUnboundedHours) {
  // 3725 seconds are 3600 + 120 + 5, hence 01:02:05. Hours do not roll over into days, so 100
  // hours take three digits.
  const std::pair<std::chrono::seconds, const char *> durations[] = {
      {3725s, "01:02:05"}, {100h, "100:00:00"}, {0s, "00:00:00"}};
  for (const auto &[duration, text] : durations)
    EXPECT_EQ(formatDurationToTime(duration), QString::fromUtf8(text)) << duration.count();
}

TEST(SmallHelpers, CapitalizingTakesTheFirstLetterBeyondAscii) {
  EXPECT_EQ(toCapitalized(QStringLiteral("élan")), QStringLiteral("Élan"));
  // An empty text has no first letter to change and comes back empty.
  EXPECT_EQ(toCapitalized(QString()), QString());
}

TEST(SmallHelpers, ConnectionTexts) {
  auto upper = [](const QString &t) { return t.toUpper(); };  // stands for a translation
  // The type "Relay" is shown as TCP, other types appear as given, and an empty type leaves out
  // the brackets. Without a translation function the English text is used as it is.
  const struct {
    bool secure, direct;
    QString type;
    std::function<QString(const QString &)> translate;
    const char *text;
  } cases[] = {
      {true, false, QStringLiteral("Relay"), upper, "RELAYED AND ENCRYPTED CONNECTION (TCP)"},
      {true, true, QString(), upper, "DIRECT AND ENCRYPTED CONNECTION"},
      {false, true, QStringLiteral("UDP"), {}, "Direct and unencrypted connection (UDP)"},
      {false, false, QString(), {}, "Relayed and unencrypted connection"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(getConnectionText(c.secure, c.direct, c.type, c.translate), QString::fromUtf8(c.text)) << c.text;
}

TEST(SmallHelpers, APointOnTheRectsEdgeIsInside) {
  // The far edges count as well, so a point on the border shared by two adjoining rects lies in
  // both.
  const struct {
    QPointF point;
    bool inside;
  } cases[] = {{{10, 10}, true}, {{0, 0}, true}, {{5, 5}, true}, {{10.5, 10}, false}, {{-0.5, 5}, false}};
  for (const auto &c : cases)
    EXPECT_EQ(isPointInRect(c.point, QRectF(0, 0, 10, 10)), c.inside) << c.point.x() << "," << c.point.y();
}

TEST(SmallHelpers, ColoursFromTexts) {
  EXPECT_EQ(str2color(QString()).rgba(), tagPalette()[0]);
  EXPECT_EQ(str2color(QStringLiteral("office")), str2color(QStringLiteral("office")));
  // The second argument is the alpha, from 0 to 255.
  EXPECT_EQ(str2color(QStringLiteral("x"), 100).alpha(), 100);
  EXPECT_EQ(str2color2(QStringLiteral("Red")).rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2(QStringLiteral("pink")).rgba(), 0xFFF48FB1u);
  const QColor first = str2color2(QStringLiteral("tag"));
  const QColor avoided = str2color2(QStringLiteral("tag"), {first.rgba()});
  EXPECT_NE(avoided, first);
  // The replacement is the first palette colour not in use. If "tag" itself picks entry 0, that is
  // entry 1, otherwise entry 0, so the check need not know which colour the text leads to.
  EXPECT_EQ(avoided.rgba(), first.rgba() == tagPalette()[0] ? tagPalette()[1] : tagPalette()[0]);
  EXPECT_EQ(str2color2(QStringLiteral("tag"), tagPalette()), first);  // all used: the picked one
  // An enabled text gets no colour, which leaves the caller's own in place; a disabled one gets
  // the given colour at 60% opacity.
  EXPECT_FALSE(disabledTextColor(true, QColor(Qt::black)).has_value());
  EXPECT_NEAR(disabledTextColor(false, QColor(Qt::black))->alphaF(), 0.6, 0.01);
}

TEST(SmallHelpers, PeerMatching) {
  Peer p;
  p.id = QStringLiteral("123456789");
  p.hostname = QStringLiteral("Office-PC");
  p.alias = QStringLiteral("Printer room");
  p.note = QStringLiteral("Behind the Desk");
  struct Case {
    const char *search;
    PeerTabIndex tab;
    bool match;
  };
  // The search ignores case and finds parts of the id, host name or alias. "desk" occurs only in
  // the note, which counts on the address book and group tabs but not on the recent one.
  const Case cases[] = {{"", PeerTabIndex::recent, true},      {"4567", PeerTabIndex::recent, true},
                        {"office", PeerTabIndex::fav, true},    {"PRINTER", PeerTabIndex::lan, true},
                        {"desk", PeerTabIndex::recent, false}, {"desk", PeerTabIndex::ab, true},
                        {"desk", PeerTabIndex::group, true},   {"nothing", PeerTabIndex::ab, false}};
  for (const auto &c : cases) EXPECT_EQ(matchPeer(QString::fromUtf8(c.search), p, c.tab), c.match) << c.search;
}

// Binds a context to the test core's functions, so the helpers reach the scripts instead of a real
// library. GoogleTest builds the fixture anew for each test, so no test sees another's context.
class CoreHelpersTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    // The bind below takes its functions from core(), so the base set-up goes first.
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
  }
  cv::WindowContext context;
};

TEST_F(CoreHelpersTest, PrinterNamesLeaveOutTheProgramsOwnPrinter) {
  core().script("main_get_app_name_sync", {{"value", "Taveron"}});
  struct Case {
    const char *answer;
    QStringList names;
  };
  // The program's own printer is recognised by the application name followed by " Printer". Texts
  // that are not a JSON list give no names.
  const Case cases[] = {{R"(["Laser", "Taveron Printer", "Ink"])", {QStringLiteral("Laser"), QStringLiteral("Ink")}},
                        {"", {}},
                        {"not json", {}},
                        {R"({"a":1})", {}}};
  for (const auto &c : cases) {
    // This drops the application name's script along with the previous printer list, so both are
    // scripted again.
    core().clearScripts();
    core().script("main_get_app_name_sync", {{"value", "Taveron"}});
    core().script("main_get_printer_names", {{"value", c.answer}});
    EXPECT_EQ(getPrinterNames(context), c.names) << c.answer;
  }
}

TEST_F(CoreHelpersTest, AppNameIsAskedUntilTheCoreGivesOne) {
  // The two one-time answers are used up in turn. An empty name is not kept, so the second call
  // asks again; the third is answered without the core, giving two core calls for three reads.
  core().script("main_get_app_name_sync", {{"value", ""}, {"once", true}});
  core().script("main_get_app_name_sync", {{"value", "Taveron"}, {"once", true}});
  EXPECT_EQ(appName(context), QString());
  EXPECT_EQ(appName(context), QStringLiteral("Taveron"));
  EXPECT_EQ(appName(context), QStringLiteral("Taveron"));
  EXPECT_EQ(core().callsOf("main_get_app_name_sync").size(), 2u);
}

TEST_F(CoreHelpersTest, RefreshingVideoAsksForEveryShownDisplay) {
  const QUuid id = QUuid::createUuid();
  // A display of -1 means all of them: with a count of 3, the core is asked for displays 0, 1 and
  // 2.
  auto all = sessionRefreshVideo(context, id, -1, 3);
  ASSERT_TRUE(cvtest::waitUntil([&] { return all.isReady(); }));
  auto calls = core().callsOf("session_refresh");
  ASSERT_EQ(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i]["display"], i);
  core().clearCalls();
  auto one = sessionRefreshVideo(context, id, 1, 3);
  ASSERT_TRUE(cvtest::waitUntil([&] { return one.isReady(); }));
  calls = core().callsOf("session_refresh");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["display"], 1);
}

TEST(UiHelpers, TextUpdateKeepsAWholeSelection) {
  QLineEdit field(QStringLiteral("old"));
  field.selectAll();
  // Setting a line edit's text drops its selection, so the helper has to select the new text
  // again, and only if all of the old text was selected.
  updateTextAndPreserveSelection(&field, QStringLiteral("newer"));
  EXPECT_EQ(field.selectedText(), QStringLiteral("newer"));
  field.deselect();
  updateTextAndPreserveSelection(&field, QStringLiteral("again"));
  EXPECT_FALSE(field.hasSelectedText());
}

TEST(UiHelpers, PeriodicWorkStartsAtOnceAndKeepsItsTimer) {
  QObject owner;
  int runs = 0;
  // The interval of ten seconds keeps the timer's own first tick well away from the immediate run.
  QTimer *t = periodicImmediate(&owner, 10000, [&] { ++runs; });
  ASSERT_TRUE(cvtest::waitUntil([&] { return runs == 1; }));
  EXPECT_TRUE(t->isActive());
}

TEST(UiHelpers, PlatformPicturesAreDistinctAndSizedAsAsked) {
  // An unknown platform still gets a picture of the size asked for.
  EXPECT_EQ(getPlatformImage(QString(), 20).size(), QSize(20, 20));
  // Every platform has a picture of its own, also without the asset files.
  QList<QImage> pictures;
  for (const char *platform : {"Windows", "Linux", "Mac OS", "Android"}) {
    const QImage img = getPlatformImage(QString::fromLatin1(platform), 40).toImage();
    EXPECT_EQ(img.size(), QSize(40, 40)) << platform;
    // Counts pixels that are more than half opaque. A 40 by 40 picture has 1600, and a blank or
    // nearly blank one fails the limit of 200.
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) opaque += qAlpha(img.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 200) << platform;
    // Images are compared by their pixels, so two platforms drawn alike would be found here.
    EXPECT_FALSE(pictures.contains(img)) << platform;
    pictures << img;
  }
  EXPECT_EQ(iconHardDrive().size(), QSize(200, 200));
}

TEST(SmallHelpers, HttpBodiesDecodeAsUtf8WithMalformedBytesReplaced) {
  // The byte 0xFF never occurs in UTF-8; it becomes one replacement character and the rest of the
  // body is kept.
  EXPECT_EQ(decodeHttpResponse(QByteArray("ok \xff")), QStringLiteral("ok \uFFFD"));
}

// A pause ends with true once its time passed; cancelled, it ends at once with false, and a task
// that starts another pause while the cancelling runs sees that one cancelled too.
TEST(SmallHelpers, PausesEndOnTimeOrWhenCancelled) {
  std::vector<bool> ends;
  // The coroutine reaches its captures through the lambda object, so the lambda must outlive every
  // task it starts.
  auto pauseTwice = [&](int ms) -> QCoro::Task<> {
    ends.push_back(co_await cv::sleepFor(ms));
    ends.push_back(co_await cv::sleepFor(ms));
  };
  auto elapsed = pauseTwice(1);
  cvtest::waitUntil([&] { return ends.size() == 2; }, 30000);
  EXPECT_EQ(ends, (std::vector<bool>{true, true}));

  ends.clear();
  auto cancelled = pauseTwice(60000);
  // No events are processed between this call and the checks, so both pauses have to end inside
  // it. A second pause left waiting would leave only one entry in the list.
  cv::cancelSleeps();
  EXPECT_EQ(ends, (std::vector<bool>{false, false}));
  EXPECT_TRUE(cancelled.isReady());
}

// The shrinking text's size is the one a size-by-size search from the largest down would find, for
// every room from none to more than enough, in pixels and in points, bold or not.
TEST(SmallHelpers, LargestFittingFontSizeMatchesTryingEverySize) {
  // The reference search returns the first size that fits. The smallest size is returned without
  // being measured, so it is the answer even when the text is too wide for it.
  const auto scan = [](QFont f, const QString &text, int room, int largest, int smallest, FontSizeUnit unit) {
    for (int size = largest; size > smallest; --size) {
      unit == FontSizeUnit::Pixels ? f.setPixelSize(size) : f.setPointSize(size);
      if (QFontMetrics(f).horizontalAdvance(text) <= room) return size;
    }
    return smallest;
  };
  QFont bold;
  bold.setWeight(QFont::DemiBold);
  const struct {
    QFont font;
    QString text;
    int largest, smallest;
    FontSizeUnit unit;
  } cases[] = {
      {QFont(), QStringLiteral("123 456 789"), 22, 12, FontSizeUnit::Pixels},
      {QFont(), QStringLiteral("Generating ..."), 18, 12, FontSizeUnit::Pixels},
      {bold, QStringLiteral("Control Remote Desktop"), 20, 12, FontSizeUnit::Points},
      {QFont(), QStringLiteral("W"), 20, 12, FontSizeUnit::Points},
  };
  for (const auto &c : cases) {
    QFont widest = c.font;
    c.unit == FontSizeUnit::Pixels ? widest.setPixelSize(c.largest) : widest.setPointSize(c.largest);
    const int full = QFontMetrics(widest).horizontalAdvance(c.text);
    // With a width of zero the loop below would try only three rooms and prove nothing.
    ASSERT_GT(full, 0) << c.text.toStdString();
    // Every width in pixels is tried, so an answer that is off by one at the point where a size
    // begins to fit cannot slip through.
    for (int room = 0; room <= full + 2; ++room)
      EXPECT_EQ(largestFittingFontSize(c.font, c.text, room, c.largest, c.smallest, c.unit),
                scan(c.font, c.text, room, c.largest, c.smallest, c.unit))
          << c.text.toStdString() << " in " << room;
  }
  // A degenerate range gives its one size; an empty text fits anywhere.
  EXPECT_EQ(largestFittingFontSize(QFont(), QStringLiteral("x"), 0, 12, 12, FontSizeUnit::Pixels), 12);
  EXPECT_EQ(largestFittingFontSize(QFont(), QString(), 0, 22, 12, FontSizeUnit::Pixels), 22);
}
