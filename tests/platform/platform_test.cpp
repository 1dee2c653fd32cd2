// Logging, the instance registry, observable values and window contexts.
#include <QBackingStore>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

#include "core_fixture.h"
#include "instance_registry.h"
#include "log.h"
#include "observable.h"
#include "window_buffer.h"
#include "window_context.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

TEST(Log, SecretsAreMaskedWhereverTheyStand) {
  struct Case {
    const char *in;
    const char *out;
  };
  const Case cases[] = {
      {"launch args: [--connect, 123, --password, hunter2]", "launch args: [--connect, 123, --password, ***]"},
      {"args: --connect 123 --password hunter2 --relay", "args: --connect 123 --password *** --relay"},
      {"args: --password=hunter2", "args: --password=***"},
      {"args: --password=two words here", "args: --password=***"},
      {"launch args: [--connect, 1, --password=two words, --relay]", "launch args: [--connect, 1, --password=***, --relay]"},
      {R"(call new_remote_desktop with args {"id":"1","password":"p\"w","connToken":"tok"})",
       R"(call new_remote_desktop with args {"id":"1","password":"***","connToken":"***"})"},
      {R"({"Password" : "x", "name": "n"})", R"({"Password" : "***", "name": "n"})"},
      {"link corvane://connect/123?password=abc&relay=1", "link corvane://connect/123?password=***&relay=1"},
      {"url https://h/api?access_token=zz", "url https://h/api?access_token=***"},
      {"nothing secret here: key=value", "nothing secret here: key=value"},
      // Key names without a value in a place the patterns mask stay as they are.
      {R"(launch args: [multi_window, 1, {"type":1,"password":null,"pinned":true}])",
       R"(launch args: [multi_window, 1, {"type":1,"password":null,"pinned":true}])"},
      {"bottom bar pinned, ?password and &token without values", "bottom bar pinned, ?password and &token without values"},
      // White space of any kind around the colon, and keys in any case, still mask.
      {"{\"TOKEN\"\t:\r\n\"abc\"}", "{\"TOKEN\"\t:\r\n\"***\"}"},
      {"{\"pin\" :\n \"1234\", \"bot\":\"b\"}", "{\"pin\" :\n \"***\", \"bot\":\"***\"}"},
      {"a&Refresh_Token=r1&x=2", "a&Refresh_Token=***&x=2"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cv::maskSecrets(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Log, ControlAndBidiCharactersAreWrittenOut) {
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("plain \\ name.txt"), QStringLiteral("plain \\ name.txt")},
      {QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
      {QStringLiteral("\x1B[2J\x7F"), QStringLiteral("\\x1B[2J\\x7F")},
      {QStringLiteral("photo\u202Etxt.exe"), QStringLiteral("photo\\u202Etxt.exe")},
      {QStringLiteral("\u2066x\u2069\u200Fy\uFEFF"), QStringLiteral("\\u2066x\\u2069\\u200Fy\\uFEFF")},
      {QStringLiteral("caf\u00E9 \u65E5\u672C"), QStringLiteral("caf\u00E9 \u65E5\u672C")},
  };
  for (const auto &c : cases) EXPECT_EQ(cv::escapeControls(c.in), c.out) << c.in.toStdString();
  QStringList seen;
  const int id = cv::addLogSink([&](const QString &l) { seen << l; });
  cv::log(QStringLiteral("file \x1B]0;title\x07 line\nforged"));
  cv::removeLogSink(id);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0], QStringLiteral("file \\x1B]0;title\\x07 line\\nforged"));
}

TEST(Log, SinksSeeMaskedLines) {
  QStringList seen;
  const int id = cv::addLogSink([&](const QString &l) { seen << l; });
  cv::log(QStringLiteral("--password secret"));
  cv::removeLogSink(id);
  cv::log(QStringLiteral("after removal"));
  EXPECT_EQ(seen, QStringList{QStringLiteral("--password ***")});
}

TEST(InstanceRegistry, TypeAndTagKeyEntriesAndPermanentOnesStay) {
  cv::InstanceRegistry r;
  auto a = r.put(std::make_shared<int>(1));
  r.put(std::make_shared<int>(2), QStringLiteral("peer"));
  r.put(std::make_shared<QString>(QStringLiteral("s")));
  EXPECT_EQ(*r.find<int>(), 1);
  EXPECT_EQ(*r.find<int>(QStringLiteral("peer")), 2);
  EXPECT_EQ(r.find<double>(), nullptr);
  EXPECT_TRUE(r.remove<int>(QStringLiteral("peer")));
  EXPECT_FALSE(r.has<int>(QStringLiteral("peer")));

  r.put(std::make_shared<int>(7), QStringLiteral("global"), true);
  r.put(std::make_shared<int>(8), QStringLiteral("global"));  // a permanent entry is not replaced
  EXPECT_FALSE(r.remove<int>(QStringLiteral("global")));
  EXPECT_EQ(*r.find<int>(QStringLiteral("global")), 7);
}

// A lookup kept between calls is made again after any change of the registry or of its key, and
// only then.
TEST(InstanceRegistry, CachedLookupFollowsEveryChange) {
  cv::InstanceRegistry r;
  cv::CachedInstance<int> cached;
  int tagsMade = 0;
  const auto get = [&](const QString &peer) {
    return cached.get(r, peer, [&]() -> QString {
      ++tagsMade;
      return QStringLiteral("moved_") + peer;
    });
  };
  EXPECT_EQ(get(QStringLiteral("a")), nullptr);
  auto first = r.put(std::make_shared<int>(1), QStringLiteral("moved_a"));
  EXPECT_EQ(get(QStringLiteral("a")), first.get());
  EXPECT_EQ(get(QStringLiteral("a")), first.get());
  EXPECT_EQ(tagsMade, 2);
  auto second = r.put(std::make_shared<int>(2), QStringLiteral("moved_a"));  // replaces the first
  EXPECT_EQ(get(QStringLiteral("a")), second.get());
  r.put(std::make_shared<int>(3), QStringLiteral("moved_b"));
  EXPECT_EQ(*get(QStringLiteral("b")), 3);
  EXPECT_EQ(*get(QStringLiteral("a")), 2);
  EXPECT_TRUE(r.remove<int>(QStringLiteral("moved_a")));
  EXPECT_EQ(get(QStringLiteral("a")), nullptr);
  cv::CachedInstance<int> untagged;
  r.put(std::make_shared<int>(4));
  EXPECT_EQ(*untagged.get(r), 4);
}

TEST(Observable, NotifiesOnChangeOnlyAndUnbindsWithItsContext) {
  cv::Observable<int> value(1);
  QList<int> heard;
  auto *ctx = new QObject;
  value.bind(ctx, [&](const int &v) { heard << v; });
  EXPECT_FALSE(value.set(1));
  EXPECT_TRUE(value.set(2));
  value.set(3);
  delete ctx;
  value.set(4);
  EXPECT_EQ(heard, (QList<int>{2, 3}));
  EXPECT_EQ(value(), 4);
}

TEST(WindowContext, WidgetsFindTheirWindowsContext) {
  cv::WindowContext a(0), b(3);
  QWidget top1, top2;
  auto *inner = new QLabel(&top1);
  new QVBoxLayout(&top1);
  a.attach(&top1);
  b.attach(&top2);
  EXPECT_EQ(cv::WindowContext::of(inner), &a);
  EXPECT_EQ(cv::WindowContext::of(&top2)->windowId(), 3);
  QWidget orphan;
  EXPECT_EQ(cv::WindowContext::of(&orphan), nullptr);
  EXPECT_TRUE(a.claimSingleton(QStringLiteral("X")));
  EXPECT_FALSE(a.claimSingleton(QStringLiteral("X")));
  EXPECT_TRUE(b.claimSingleton(QStringLiteral("X")));
}

TEST(WindowBuffer, AShownWindowGetsItsWholeBufferBeforeItsFirstPaint) {
  // Nothing for a window that is not shown, nor for one whose size the window manager decides.
  QWidget hidden;
  hidden.resize(300, 200);
  cv::prepareWindowBuffer(&hidden);
  EXPECT_TRUE(hidden.backingStore() == nullptr || hidden.backingStore()->size().isEmpty());
  QWidget maximised;
  maximised.resize(300, 200);
  maximised.setWindowState(Qt::WindowMaximized);
  maximised.show();
  cv::prepareWindowBuffer(&maximised);
  EXPECT_TRUE(maximised.backingStore() == nullptr || maximised.backingStore()->size().isEmpty());

  QWidget window;
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(10, 120, 200));
  window.setPalette(palette);
  window.resize(1500, 1000);  // a buffer of several MiB, in pages of its own
  window.show();
  cv::prepareWindowBuffer(&window);
  cv::waitForWindowBuffer(&window);  // the pages come in on a helper thread
  QBackingStore *store = window.backingStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->size(), window.size());
  auto *image = dynamic_cast<QImage *>(store->paintDevice());
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->size(), window.size() * window.devicePixelRatio());
#if defined(__linux__)
  // Every whole page of the buffer is in memory already, where the kernel can populate a range
  // (Linux 5.14 and later; elsewhere the pages come in at the paint).
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  std::vector<char> probe(3 * page);
  const bool populates = cv::populatePages(probe.data(), probe.size());
  const auto first = reinterpret_cast<uintptr_t>(image->constBits());
  const uintptr_t begin = (first + page - 1) & ~(page - 1);
  const uintptr_t end = (first + uintptr_t(image->sizeInBytes())) & ~(page - 1);
  std::vector<unsigned char> resident((end - begin) / page);
  ASSERT_EQ(::mincore(reinterpret_cast<void *>(begin), end - begin, resident.data()), 0);
  if (populates) {
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }), 0);
  }
#endif
  // The window's paint then draws into that same buffer.
  const uchar *bits = image->constBits();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.repaint();
  auto *painted = dynamic_cast<QImage *>(store->paintDevice());
  ASSERT_NE(painted, nullptr);
  EXPECT_EQ(painted->constBits(), bits);
  EXPECT_EQ(painted->pixelColor(painted->width() - 1, painted->height() - 1), QColor(10, 120, 200));
}

TEST(WindowBuffer, WhatMayDrawIntoTheBufferOrFreeItWaitsForItsHelper) {
  // Each right after the helper started on a buffer of several MiB, while it is most likely still
  // writing: the paint must find the buffer whole, and the others must not free it under the
  // helper (the address sanitizer build sees a write into freed memory).
  const QColor fill(200, 40, 90);
  struct Case {
    const char *what;
    std::function<void(QWidget *&)> act;
  };
  const Case cases[] = {
      {"painted", [](QWidget *&w) { w->repaint(); }},
      {"resized", [](QWidget *&w) { w->resize(900, 700); }},
      {"hidden", [](QWidget *&w) { w->hide(); }},
      {"closed", [](QWidget *&w) { w->close(); }},
      {"made a tool window (its native window made again)", [](QWidget *&w) { w->setParent(nullptr, Qt::Tool); }},
      {"deleted",
       [](QWidget *&w) {
         delete w;
         w = nullptr;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto *window = new QWidget;
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, fill);
    window->setPalette(palette);
    window->resize(2000, 1500);
    window->show();
    cv::prepareWindowBuffer(window);
    // With a free thread in the pool the pages come in on it, and the window holds a guard.
    EXPECT_NE(window->findChild<QObject *>(QStringLiteral("cvWindowBufferWarmup")), nullptr);
    c.act(window);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!window) continue;
    EXPECT_EQ(window->findChild<QObject *>(QStringLiteral("cvWindowBufferWarmup")), nullptr);
    if (&c == &cases[0]) {
      // Not exposed yet at the first paint, which drew nothing: once it is, the paint fills it.
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
      window->repaint();
      auto *painted = dynamic_cast<QImage *>(window->backingStore()->paintDevice());
      ASSERT_NE(painted, nullptr);
      EXPECT_EQ(painted->pixelColor(painted->width() - 1, painted->height() - 1), fill);
    }
    delete window;
  }
}

#if defined(__linux__)
TEST(WindowBuffer, PagesWrittenAsideKeepWhatTheyHold) {
  const auto page = size_t(::sysconf(_SC_PAGESIZE));
  // Fresh pages, none in memory yet, and a range that starts and ends inside a page.
  const size_t bytes = 6 * page;
  auto *fresh = static_cast<unsigned char *>(
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(fresh, MAP_FAILED);
  cv::populateAndWritePages(fresh + 1, bytes - 2);
  std::vector<unsigned char> resident(bytes / page);
  ASSERT_EQ(::mincore(fresh, bytes, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }), 0);
  EXPECT_EQ(std::count(fresh, fresh + bytes, 0), std::ptrdiff_t(bytes));
  ::munmap(fresh, bytes);

  // Memory in use keeps every byte, also the bytes of the words written at odd starts.
  std::vector<unsigned char> held(3 * page + 64);
  for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::vector<unsigned char> before = held;
  cv::populateAndWritePages(held.data() + 3, held.size() - 5);
  EXPECT_EQ(held, before);
}
#endif
