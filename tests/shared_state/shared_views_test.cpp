// The shared views and small widgets: what each shows for the values it is handed.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPromise>
#include <optional>
#include <QTest>
#include <QVBoxLayout>

#include "common/widgets/shared_views.h"
#include "common/widgets/small_widgets.h"
#include "core_fixture.h"
#include "drawn_colors.h"
#include "loopback_http.h"
#include "models/native_model.h"

namespace {

// Builds the shared views and small widgets, most of them on a shown window, and checks how they
// react to observables, core answers, web replies and mouse events. The fixture ties a window to a
// context and binds a CorvaneImpl to it, so a test scripts the core's answers before it builds the
// widget that asks for them. Parts of a widget are found by object name, which makes those names
// part of what is tested. What depends on the event loop, such as a fetch, a core answer or a
// future, is waited for.
class SharedViewsTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context.attach(&window);
    // Views that are handed just the context need this bind to reach the core, so it is set before
    // a test builds one.
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    // The navigation bar's expected positions are worked out from this 1000 by 800.
    window.resize(1000, 800);
    window.show();
  }
  // Declared before the context that is attached to it, so it is destroyed after the context.
  QWidget window;
  cv::WindowContext context{0};
};

// A red square as PNG bytes.
QByteArray redPng(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  // The buffer writes straight into bytes, so nothing has to be copied back before the return.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QString pngDataUrl() { return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(redPng(4).toBase64()); }

// The refused rows fail at different points: text that is not base64, an address without the comma
// before its data, data that is no picture, and text that is no address at all.
TEST_F(SharedViewsTest, AvatarShowsAnInlinePictureOrTheFallback) {
  const struct {
    const char *name;
    QString text;
    bool picture;
  } cases[] = {
      {"inline picture", pngDataUrl(), true},
      {"inline picture with spaces around", QStringLiteral("  ") + pngDataUrl() + QStringLiteral(" "), true},
      {"bad base64", QStringLiteral("data:image/png;base64,@@not base64@@"), false},
      {"no comma", QStringLiteral("data:image/png;base64"), false},
      {"base64 that is no picture", QStringLiteral("data:image/png;base64,aGVsbG8="), false},
      {"plain text", QStringLiteral("JD"), false},
      {"empty", QString(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> avatar(buildAvatarWidget(c.text, 32, std::nullopt, [] {
      auto *l = new QLabel(QStringLiteral("fallback"));
      l->setObjectName(QStringLiteral("cvAvatarFallback"));
      return l;
    }));
    // Both names are checked, so a widget that holds the picture and the fallback together fails
    // as well.
    EXPECT_EQ(avatar->findChild<QWidget *>(QStringLiteral("cvAvatar")) != nullptr, c.picture);
    EXPECT_EQ(avatar->findChild<QWidget *>(QStringLiteral("cvAvatarFallback")) != nullptr, !c.picture);
  }
  // Without a fallback a bad text shows an empty box.
  std::unique_ptr<QWidget> empty(buildAvatarWidget(QStringLiteral("data:image/png;base64,!!"), 32));
  EXPECT_TRUE(empty->findChildren<QWidget *>().isEmpty());
}

TEST_F(SharedViewsTest, AWebAvatarIsFetchedAndOneThatFailsShowsTheFallback) {
  const QByteArray png = redPng(8);
  cvtest::LoopbackHttp server;
  // Takes the picture by value, so the handler does not depend on the local variable. Paths other
  // than the two named get a 404 with an empty body.
  server.handler = [png](const cvtest::LoopbackHttp::Request &r) -> std::optional<cvtest::LoopbackHttp::Reply> {
    if (r.path == "/me.png") return cvtest::LoopbackHttp::Reply{200, png};
    if (r.path == "/text") return cvtest::LoopbackHttp::Reply{200, "no picture"};
    return cvtest::LoopbackHttp::Reply{404, {}};
  };
  const struct {
    const char *name;
    const char *path;
    bool picture;
  } cases[] = {{"a picture", "/me.png", true}, {"not found", "/gone.png", false}, {"no picture", "/text", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> avatar(buildAvatarWidget(server.base() + QLatin1String(c.path), 32, std::nullopt, [] {
      auto *l = new QLabel(QStringLiteral("fallback"));
      l->setObjectName(QStringLiteral("cvAvatarFallback"));
      return l;
    }));
    // Gives the widget its drawn size by hand, as no layout does it here; pixel (16, 16) is then
    // the middle of the square.
    avatar->resize(32, 32);
    if (c.picture) {
      // The middle turns red only after the picture has been fetched, decoded and drawn, so this
      // one check waits for all three. grab() renders the widget although it was never shown.
      EXPECT_TRUE(cvtest::waitUntil([&] { return avatar->grab().toImage().pixelColor(16, 16) == QColor(Qt::red); }));
      EXPECT_EQ(avatar->findChild<QWidget *>(QStringLiteral("cvAvatarFallback")), nullptr);
    } else {
      EXPECT_TRUE(cvtest::waitUntil(
          [&] { return avatar->findChild<QWidget *>(QStringLiteral("cvAvatarFallback")) != nullptr; }));
      EXPECT_EQ(avatar->findChild<QWidget *>(QStringLiteral("cvAvatar")), nullptr);
    }
  }
  // One request for each of the three avatars: neither a failure nor the repeated drawing above
  // fetches again.
  EXPECT_EQ(server.requests.size(), 3);
}

// Makes a picture of one colour, which packs well. The file has to stay within the byte bound, or
// the cases with large dimensions would be refused for their bytes and say nothing about scaling.
QByteArray pngBytes(int width, int height) {
  // Two colours in one bit a pixel: a picture of millions of pixels in a few kilobytes.
  QImage image(width, height, QImage::Format_Mono);
  image.fill(0);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST_F(SharedViewsTest, AvatarsAreDecodedAtTheDrawnSizeAndBounded) {
  const QByteArray huge = pngBytes(5000, 5000);
  const struct {
    const char *name;
    QByteArray bytes;
    qreal ratio;
    QSize expected;  // invalid: refused
  } cases[] = {
      {"a huge square picture in a small file", huge, 1.0, QSize(70, 70)},
      {"on a screen of ratio 2", huge, 2.0, QSize(140, 140)},
      {"a wide picture fills the square", pngBytes(4000, 1000), 1.0, QSize(280, 70)},
      {"a small picture stays as it is", pngBytes(20, 10), 1.0, QSize(20, 10)},
      {"bytes that are no picture", QByteArray("hello"), 1.0, QSize()},
      {"more bytes than an avatar may have", QByteArray(kMaxAvatarBytes + 1, 'x'), 1.0, QSize()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The shorter side is brought down to 70 times the ratio and the other keeps the proportion:
    // 4000 by 1000 becomes 280 by 70, and ratio 2 turns 5000 by 5000 into 140 by 140. A picture
    // that is already smaller, such as 20 by 10, is not enlarged.
    const QImage picture = decodeAvatarPicture(c.bytes, 70, c.ratio);
    if (c.expected.isValid())
      EXPECT_EQ(picture.size(), c.expected);
    else
      EXPECT_TRUE(picture.isNull());
  }
  // Through the widget: an inline text past the bound shows the fallback without being decoded;
  // the huge picture is drawn.
  const QString hugeText = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(huge.toBase64());
  // Four characters past the bound even without the prefix. The letter A is valid base64, so a
  // wrong alphabet cannot be the reason for the refusal.
  const QString overLong = QStringLiteral("data:image/png;base64,") + QString(kMaxAvatarTextLength + 4, QLatin1Char('A'));
  std::unique_ptr<QWidget> shown(buildAvatarWidget(hugeText, 70));
  EXPECT_NE(shown->findChild<QWidget *>(QStringLiteral("cvAvatar")), nullptr);
  std::unique_ptr<QWidget> refused(buildAvatarWidget(overLong, 70));
  EXPECT_EQ(refused->findChild<QWidget *>(QStringLiteral("cvAvatar")), nullptr);
}

TEST_F(SharedViewsTest, UnreadBadgeFollowsTheCount) {
  auto count = std::make_shared<cv::Observable<int>>(0);
  QWidget *badge = unreadMessageCountBuilder(count, 16, 10, &window);
  auto *label = qobject_cast<QLabel *>(badge);
  ASSERT_NE(label, nullptr);
  // isHidden() reports the badge's own state, whereas isVisible() would also depend on its parents
  // being shown.
  EXPECT_TRUE(badge->isHidden());
  count->set(12);
  EXPECT_FALSE(badge->isHidden());
  EXPECT_EQ(label->text(), QStringLiteral("12"));
  // The 16 passed in is a lower limit, which leaves room for a badge wider than that.
  EXPECT_GE(badge->minimumWidth(), 16);
  // A negative count hides the badge just as zero does.
  count->set(-1);
  EXPECT_TRUE(badge->isHidden());
  // No count at all: never shown.
  EXPECT_TRUE(unreadMessageCountBuilder(nullptr, 16, 10, &window)->isHidden());
  // The top-right badge is the small one.
  QWidget *corner = unreadTopRightBuilder(count, QIcon(), &window);
  // The corner was built while the count was -1, so this also shows that its badge follows later
  // changes.
  count->set(3);
  auto *small = corner->findChild<QLabel *>(QStringLiteral("cvUnreadBadge"));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->text(), QStringLiteral("3"));
  // This builder takes no size; its badge is 12 high, against the 16 asked for above.
  EXPECT_EQ(small->minimumHeight(), 12);
}

TEST_F(SharedViewsTest, ErrorBannerShowsOnlyWithAnErrorAndNotWhileLoading) {
  auto error = std::make_shared<cv::Observable<QString>>();
  auto loading = std::make_shared<cv::Observable<bool>>(false);
  // The callback here only counts, so one click has to give exactly one call, and the error text
  // is left as it is.
  int closes = 0;
  QWidget *banner = buildErrorBanner(context, [&] { ++closes; }, error, loading, &window);
  EXPECT_TRUE(banner->isHidden());
  error->set(QStringLiteral("Failed to connect"));
  EXPECT_FALSE(banner->isHidden());
  auto *text = banner->findChild<QLabel *>(QStringLiteral("cvErrorBannerText"));
  EXPECT_EQ(text->text(), QStringLiteral("Failed to connect"));
  EXPECT_EQ(text->toolTip(), QStringLiteral("Failed to connect"));
  loading->set(true);
  // The error is still set; loading alone hides the banner.
  EXPECT_TRUE(banner->isHidden());
  loading->set(false);
  QTest::mouseClick(banner->findChild<QWidget *>(QStringLiteral("cvErrorBannerClose")), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

// A long pull error widened the window that showed it (810 to 1470 pixels), and the window stayed
// that wide after the banner closed: the banner's text did not wrap.
TEST_F(SharedViewsTest, ALongErrorWrapsInsideTheBannerAndLeavesTheWindowsWidth) {
  QWidget host;
  auto *column = new QVBoxLayout(&host);
  auto error = std::make_shared<cv::Observable<QString>>();
  // Closing empties the error, and the empty text is what hides the banner. Loading is null here,
  // which must work like a banner that is never loading.
  QWidget *banner = buildErrorBanner(context, [error] { error->set(QString()); }, error, nullptr, &host);
  column->addWidget(banner);
  // Takes up the spare height, so that a tall text further down means wrapped lines and not a
  // stretched banner.
  column->addStretch();
  host.resize(810, 600);
  host.show();
  // Lets the window settle at 810 before the error arrives, so a change of width can only come
  // from the error.
  QCoreApplication::processEvents();
  // Grown below to at least 400 characters, far more than one line of 810 pixels holds, with
  // spaces at which it can wrap.
  QString message = QStringLiteral("Failed to refresh the address book:");
  while (message.size() < 400) message += QStringLiteral(" the server answered with something unexpected");
  error->set(message);
  auto *text = banner->findChild<QLabel *>(QStringLiteral("cvErrorBannerText"));
  // More than two line heights means that the text has wrapped. Layout happens in the event loop,
  // hence the wait.
  ASSERT_TRUE(cvtest::waitUntil([&] { return text->isVisible() && text->height() > 2 * text->fontMetrics().height(); }))
      << "the text wraps onto more lines";
  EXPECT_EQ(host.width(), 810);
  // The layout keeps the window from being narrower than its minimum, so a hint above 810 would
  // push it wider.
  EXPECT_LE(host.minimumSizeHint().width(), 810);
  EXPECT_LE(cvtest::rectIn(&host, text).right(), 810) << "none of it outside the window";
  QTest::mouseClick(banner->findChild<QWidget *>(QStringLiteral("cvErrorBannerClose")), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return banner->isHidden(); }));
  // Checked again after closing, since a window that had grown would not shrink back by itself.
  EXPECT_EQ(host.width(), 810);
}

// The bar's scale is twice the view's, with 0.85 as the floor: 0.2 would give 0.4 and is raised,
// 0.425 lands exactly on the floor, and 0.6 gives 1.2.
TEST_F(SharedViewsTest, NavigationBarIsDrawnAtTwiceTheViewScaleButAtLeast085) {
  std::vector<MobileActionsBar> made;
  // Stands in for the real bar: it records what the bar was asked to be and returns a plain
  // widget.
  MobileActionsFactory::of(context).make = [&](QWidget *overlay, const MobileActionsBar &bar) {
    made.push_back(bar);
    return new QWidget(overlay);
  };
  const struct {
    double viewScale, barScale;
  } cases[] = {{0.2, 0.85}, {0.425, 0.85}, {0.6, 1.2}, {1.0, 2.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.viewScale);
    // Without this the second case would reuse the position remembered from the first and not be
    // centred.
    MobileActionsPosition::of(context).position.reset();
    made.clear();
    makeMobileActionsOverlayEntry(&window, {}, c.viewScale, {});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_DOUBLE_EQ(made[0].scale, c.barScale);
    // First shown centred near the bottom, then remembered.
    EXPECT_DOUBLE_EQ(made[0].position.x(), (1000 - 200 * c.barScale) / 2);
    // At view scale 0.6 the bar's scale is 1.2, so x is (1000 - 240) / 2 = 380 and y is 800 - 150
    // = 650.
    EXPECT_DOUBLE_EQ(made[0].position.y(), 800 - 125 * c.barScale);
    ASSERT_TRUE(MobileActionsPosition::of(context).position.has_value());
  }
  // A remembered position off the window is moved back onto it; the buttons reach the actions.
  MobileActionsPosition::of(context).position = QPointF(5000, -40);
  int backs = 0, hides = 0;
  MobileActionsBar actions;
  actions.onBack = [&] { ++backs; };
  made.clear();
  makeMobileActionsOverlayEntry(&window, [&] { ++hides; }, 0.5, actions);
  ASSERT_EQ(made.size(), 1u);
  // View scale 0.5 gives a bar of scale 1 and 200 wide, so x is pulled back from 5000 to 800, the
  // last place where the bar fits. The -40 becomes 0.
  EXPECT_DOUBLE_EQ(made[0].position.x(), 1000 - 200 * 1.0);
  EXPECT_DOUBLE_EQ(made[0].position.y(), 0);
  made[0].onBack();
  // onBack comes from the actions passed in, while onHide is the separate second argument; both
  // have to arrive in the same bar.
  made[0].onHide();
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(hides, 1);
}

// The warning needs a preset password and a build option other than "Y". A failing core shows an
// error text and no warning box, so a failure is not taken for "not preset".
TEST_F(SharedViewsTest, PresetPasswordWarningFollowsTheCoreAnswer) {
  const struct {
    const char *name;
    nlohmann::json preset;
    const char *keep;
    bool warning;
    bool error;
  } cases[] = {
      {"preset and kept", {{"value", true}}, "N", true, false},
      {"preset but removed by the build", {{"value", true}}, "Y", false, false},
      {"not preset", {{"value", false}}, "N", false, false},
      {"the core fails", {{"error", {{"code", "E"}, {"message", "boom"}}}}, "N", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both answers are scripted before the widget is built, because building it starts the
    // questions.
    core().script("is_preset_password", c.preset);
    core().script("main_get_buildin_option", {{"value", c.keep}});
    std::unique_ptr<QWidget> w(buildPresetPasswordWarning(context));
    // The answer comes through the event loop, so right after building the spinner must still be
    // there.
    EXPECT_NE(w->findChild<QWidget *>(QStringLiteral("cvPresetPasswordSpinner")), nullptr);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !w->findChild<QWidget *>(QStringLiteral("cvPresetPasswordSpinner")); }));
    EXPECT_EQ(w->findChild<QWidget *>(QStringLiteral("cvPresetPasswordBox")) != nullptr, c.warning);
    auto *err = w->findChild<QLabel *>(QStringLiteral("cvPresetPasswordError"));
    EXPECT_EQ(err != nullptr, c.error);
    if (err) {
      EXPECT_TRUE(err->text().startsWith(QStringLiteral("Error: ")));
    }
    // Drops this case's answers, so that the next one starts with nothing but its own.
    core().clearScripts();
  }
}

// The wait a window makes before it is first shown: it ends with the last spinner's answer, at
// once without a spinner, and at its bound when an answer is late.
TEST_F(SharedViewsTest, TheWaitForPresetPasswordAnswersEndsWithTheLastAnswerOrItsBound) {
  // Runs the wait as a coroutine and notes how it ended: a spinner still present at the end means
  // that the bound ran out, none means that the answers came. run writes to its Waiter after
  // resuming, so the Waiter must outlive the task; each block below declares it first.
  struct Waiter {
    bool done = false;
    bool spinnerAtEnd = false;
    QCoro::Task<> run(QWidget *root, std::chrono::milliseconds bound) {
      co_await presetPasswordWarningsAnswered(root, bound);
      done = true;
      spinnerAtEnd = root->findChild<QWidget *>(QStringLiteral("cvPresetPasswordSpinner")) != nullptr;
    }
  };
  // Makes a spinner with the object name the real warning uses. Deleting it plays the part of an
  // answer.
  const auto spinnerIn = [](QWidget *root) {
    auto *spinner = new QProgressBar(root);
    spinner->setObjectName(QStringLiteral("cvPresetPasswordSpinner"));
    return spinner;
  };
  {
    SCOPED_TRACE("no spinner");
    QWidget root;
    Waiter w;
    auto task = w.run(&root, std::chrono::hours(1));
    // Checked without turning the event loop: with nothing to wait for, the coroutine must run
    // through without suspending.
    EXPECT_TRUE(w.done);
  }
  {
    SCOPED_TRACE("two spinners: the wait ends with the second answer");
    QWidget root;
    QProgressBar *first = spinnerIn(&root);
    // Placed one level deeper, so the wait has to search the whole tree and not just the root's
    // direct children.
    QProgressBar *second = spinnerIn(new QWidget(&root));
    Waiter w;
    // With a bound of an hour, only the answers can end this wait in time for the test.
    auto task = w.run(&root, std::chrono::hours(1));
    delete first;
    // Gives a wait that ends too early the chance to show itself before the next check.
    cvtest::settle();
    EXPECT_FALSE(w.done);
    delete second;
    ASSERT_TRUE(cvtest::waitUntil([&] { return w.done; }));
    EXPECT_FALSE(w.spinnerAtEnd);
  }
  {
    SCOPED_TRACE("an answer that never comes");
    QWidget root;
    spinnerIn(&root);
    Waiter w;
    auto task = w.run(&root, std::chrono::milliseconds(20));
    ASSERT_TRUE(cvtest::waitUntil([&] { return w.done; }));
    // The spinner was never deleted, so the 20 ms bound is what ended the wait.
    EXPECT_TRUE(w.spinnerAtEnd);
  }
  {
    SCOPED_TRACE("the real warning, answered late by the core");
    // The delay keeps the spinner in place until the wait has begun; with an earlier answer there
    // would be nothing to wait for.
    core().script("is_preset_password", {{"value", false}, {"delay_ms", 200}});
    QWidget root;
    buildPresetPasswordWarning(context, &root);
    Waiter w;
    auto task = w.run(&root, std::chrono::hours(1));
    ASSERT_TRUE(cvtest::waitUntil([&] { return w.done; }));
    EXPECT_FALSE(w.spinnerAtEnd);
    core().clearScripts();
  }
}

TEST_F(SharedViewsTest, PoweredByLineHidesWithItsBuildSwitch) {
  core().script("main_get_buildin_option", {{"value", "Y"}});
  // With the switch on there is no widget at all, not just a hidden one, so callers have to expect
  // null.
  EXPECT_EQ(loadPowered(context, &window), nullptr);
  core().clearScripts();
  core().script("main_get_buildin_option", {{"value", ""}});
  QWidget *line = loadPowered(context, &window);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->font().underline());
  EXPECT_EQ(line->font().pointSize(), 9);
}

TEST_F(SharedViewsTest, FutureBuilderWaitsForItsValue) {
  QPromise<int> promise;
  promise.start();
  std::unique_ptr<QWidget> box(futureBuilder<int>(promise.future(), [](const int &v) {
    auto *l = new QLabel(QString::number(v));
    l->setObjectName(QStringLiteral("built"));
    return l;
  }));
  // The builder must not run before there is a value to give it.
  EXPECT_EQ(box->findChild<QLabel *>(QStringLiteral("built")), nullptr);
  promise.addResult(7);
  promise.finish();
  // The result reaches the box through the event loop, so the label is not expected right after
  // finish().
  ASSERT_TRUE(cvtest::waitUntil([&] { return box->findChild<QLabel *>(QStringLiteral("built")) != nullptr; }));
  EXPECT_EQ(box->findChild<QLabel *>(QStringLiteral("built"))->text(), QStringLiteral("7"));

  // A failed future leaves the box empty.
  QPromise<int> failing;
  failing.start();
  std::unique_ptr<QWidget> empty(futureBuilder<int>(failing.future(), [](const int &) { return new QLabel; }));
  // The exception has to be stored before finish(), which ends the future with whatever it holds.
  failing.setException(std::make_exception_ptr(std::runtime_error("no")));
  failing.finish();
  // There is no event to wait for when nothing should happen, so pending work is run before the
  // box is checked.
  cvtest::settle();
  EXPECT_TRUE(empty->findChildren<QLabel *>().isEmpty());
}

// A label is fitted in steps: smaller type and narrower margins come first, and a wider box is the
// last resort.
TEST_F(SharedViewsTest, FixedWidthButtonWidensOnlyForALabelThatDoesNotFitAtTheSmallestType) {
  // "Click to upgrade" is at the edge: wider or not depends on the font, whole in any case.
  struct Case {
    const char *label;
    // No value means that the width is not checked, because it depends on the installed font.
    std::optional<bool> wider;
  } cases[] = {{"Install", false}, {"Update", false}, {"Click to upgrade", std::nullopt},
               {"A label far too long to fit in the box", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    FixedWidthButton button(QString::fromLatin1(c.label), {}, &window);
    QFont drawn = button.font();
    drawn.setPointSize(button.fittedPointSize());
    // The width left for text: the box without its margin on both sides and two pixels more. The
    // label is measured at the size the button chose, so this holds for widened buttons too.
    const int room = button.width() - 2 * button.textMargin() - 2;
    EXPECT_LE(QFontMetrics(drawn).horizontalAdvance(button.text()), room) << "the whole label is drawn";
    if (c.wider) {
      EXPECT_EQ(button.width() > FixedWidthButton::kWidth, *c.wider);
    }
    // Room beside the label goes first; only a label that needs more widens the box.
    if (button.width() > FixedWidthButton::kWidth) {
      // A widened box must have used up its margin, and the check below asks the same of the type
      // size. If either had some left, the button grew too soon.
      EXPECT_EQ(button.textMargin(), FixedWidthButton::kSmallestTextMargin);
    }
    if (button.width() > FixedWidthButton::kWidth) {
      EXPECT_EQ(button.fittedPointSize(), FixedWidthButton::kSmallestPoints);
    }
  }
}

TEST_F(SharedViewsTest, FixedWidthButtonDividerAndDragBar) {
  int taps = 0;
  FixedWidthButton button(QStringLiteral("Install"), [&] { ++taps; }, &window);
  button.show();
  EXPECT_EQ(button.width(), 150);
  EXPECT_EQ(button.borderColor(), QColor(Qt::white));
  // Press and release are sent separately, so that the pressed look can be checked in between.
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_TRUE(button.pressed());
  EXPECT_EQ(button.backgroundColor(), QColor::fromRgba(0xFF4A7ABD));
  QTest::mouseRelease(&button, Qt::LeftButton);
  EXPECT_FALSE(button.pressed());
  EXPECT_EQ(taps, 1);
  // A label that fits easily is drawn at 20 points; the long one below goes down to the smallest
  // size, 12.
  EXPECT_EQ(button.fittedPointSize(), 20);
  FixedWidthButton longer(QStringLiteral("A label far too long to fit in the box"), {}, &window);
  EXPECT_EQ(longer.fittedPointSize(), 12);

  std::vector<double> moves;
  DraggableDivider divider([&](double dx) { moves.push_back(dx); }, 1, QColor::fromRgba(0xC8B1AFAF), {}, &window);
  // Placed by hand, as no layout does it: a strip one pixel wide.
  divider.setGeometry(100, 0, 1, 300);
  divider.show();
  EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);
  QTest::mousePress(&divider, Qt::LeftButton, {}, QPoint(0, 10));
  // Built by hand as a move within a drag: it names no button of its own but lists the left one as
  // held. x = 5 lies outside the one-pixel strip, and the move must count all the same.
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 10), divider.mapToGlobal(QPointF(5, 10)), Qt::NoButton,
                   Qt::LeftButton, {});
  // sendEvent delivers at once, so the result can be checked on the next line.
  QApplication::sendEvent(&divider, &move);
  ASSERT_EQ(moves.size(), 1u);
  // The distance is measured from the press: 5 - 0 = 5.
  EXPECT_DOUBLE_EQ(moves[0], 5);

  std::vector<QPointF> pans;
  CustomAppBar bar([&](QPointF d) { pans.push_back(d); }, nullptr, &window);
  EXPECT_EQ(bar.sizeHint().height(), 56);
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(10, 10));
  QMouseEvent drag(QEvent::MouseMove, QPointF(13, 14), bar.mapToGlobal(QPointF(13, 14)), Qt::NoButton, Qt::LeftButton,
                   {});
  QApplication::sendEvent(&bar, &drag);
  ASSERT_EQ(pans.size(), 1u);
  // The bar reports both directions: from (10, 10) to (13, 14) is (3, 4).
  EXPECT_EQ(pans[0], QPointF(3, 4));
}

}  // namespace
