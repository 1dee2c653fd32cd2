// Readers of the core's answers about this machine's displays and devices.
#include <gtest/gtest.h>

#include "common/local_media.h"
#include "log.h"

namespace {

// Gives the local_media readers good, empty and malformed texts, and checks both the value
// returned and whether a failure was logged. Bad input comes back as an empty or missing value
// plus a log line, not as an exception. LocalMediaLog gathers the lines written during its own
// lifetime, so each case or block makes a new one.
struct LocalMediaLog {
  QStringList lines;
  // Declared after the list it writes to, since members are initialised in order. The sink holds
  // this object's address, so the object must not be copied or moved.
  int sink = cv::addLogSink([this](const QString &l) { lines << l; });
  // A sink left registered would write into a destroyed list.
  ~LocalMediaLog() { cv::removeLogSink(sink); }
  bool has(const QString &prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(prefix); });
  }
};

}  // namespace

TEST(LocalMediaReaders, DisplaysKeepWhatWasReadBeforeABadEntry) {
  // A bad entry ends the reading but keeps what came before: the fourth text gives one rectangle
  // and a log line. Empty text is no error, while an object in place of the list is.
  const struct {
    const char *text;
    QList<QRectF> rects;
    bool logged;
  } cases[] = {
      {"", {}, false},
      {"[]", {}, false},
      {R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":-100,"w":1280,"h":1024}])",
       {QRectF(0, 0, 1920, 1080), QRectF(1920, -100, 1280, 1024)}, false},
      {R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":"wide","h":1}])", {QRectF(0, 0, 1920, 1080)}, true},
      {"not json", {}, true},
      {R"({"x":0})", {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    LocalMediaLog log;
    EXPECT_EQ(local_media::parseDisplays(QString::fromLatin1(c.text)), c.rects);
    EXPECT_EQ(log.has(QStringLiteral("Failed to parse displays: ")), c.logged);
  }
}

TEST(LocalMediaReaders, MainDisplayNeedsBothSides) {
  // A missing height gives no size silently, but one of the wrong type is logged. A list in place
  // of the object is silent here, unlike for the displays above.
  const struct {
    const char *text;
    std::optional<QSize> size;
    bool logged;
  } cases[] = {
      {"", std::nullopt, false},
      {R"({"w":1920,"h":1080})", QSize(1920, 1080), false},
      {R"({"w":1920})", std::nullopt, false},
      {R"({"w":1920,"h":"tall"})", std::nullopt, true},
      {"[1920,1080]", std::nullopt, false},
      {"{", std::nullopt, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    LocalMediaLog log;
    EXPECT_EQ(local_media::parseMainDisplay(QString::fromLatin1(c.text)), c.size);
    // The message quotes the whole input, so each case looks for its own text.
    EXPECT_EQ(log.has(QStringLiteral("Failed to decode ") + QString::fromLatin1(c.text) + QStringLiteral(", ")),
              c.logged);
  }
}

TEST(LocalMediaReaders, DecodingsAndPairLists) {
  using local_media::HwDecodings;
  {
    LocalMediaLog log;
    // A key that is absent reads as false.
    EXPECT_EQ(local_media::parseHwdecodings(QStringLiteral(R"({"h264":true})")), (HwDecodings{true, false}));
    EXPECT_EQ(local_media::parseHwdecodings(QStringLiteral(R"({"h264":true,"h265":true})")), (HwDecodings{true, true}));
    // Must come before the malformed text below, which logs into the same list.
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(local_media::parseHwdecodings(QStringLiteral(R"({"h264":"yes"})")), HwDecodings{});
    EXPECT_TRUE(log.has(QStringLiteral("failed to parse supported hwdecodings, err=")));
  }
  {
    LocalMediaLog log;
    const auto sources = local_media::parseInputSources(QStringLiteral(R"([["Input source 1","One"],["Input source 2","Two"]])"));
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[1].first, QStringLiteral("Input source 2"));
    EXPECT_EQ(sources[1].second, QStringLiteral("Two"));
    EXPECT_TRUE(local_media::parseInputSources(QStringLiteral("oops")).isEmpty());
    EXPECT_TRUE(log.has(QStringLiteral("Failed to decode oops, ")));
  }
  {
    LocalMediaLog log;
    // "[]" and "[ ]" are both empty lists, but only the first says "none at all".
    EXPECT_EQ(local_media::parsePrivacyModeImpls(QStringLiteral("[]")), local_media::KeyLabelPairs{});
    EXPECT_EQ(local_media::parsePrivacyModeImpls(QStringLiteral("[ ]")), local_media::KeyLabelPairs{});
    EXPECT_TRUE(local_media::privacyModeImplsNone(QStringLiteral("[]")));
    EXPECT_FALSE(local_media::privacyModeImplsNone(QStringLiteral("[ ]")));
    EXPECT_TRUE(log.lines.isEmpty());
    // An unreadable answer gives no value at all, so callers can tell it from an empty list.
    EXPECT_EQ(local_media::parsePrivacyModeImpls(QStringLiteral(R"([["a"]])")), std::nullopt);
    EXPECT_TRUE(log.has(QStringLiteral("failed to parse supported privacy mode impls, err=")));
  }
  EXPECT_TRUE(local_media::isKbLayoutTypeChosen(QStringLiteral("Not ISO")));
  EXPECT_FALSE(local_media::isKbLayoutTypeChosen(QStringLiteral("iso")));
}
