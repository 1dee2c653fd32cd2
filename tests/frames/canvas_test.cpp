// View geometry: how a remote display is scaled and placed, and how view points map back to it.
#include <QSignalSpy>
#include <cmath>
#include <qcoro/qcorotask.h>

#include "core_fixture.h"
#include "generated_bridge.h"
#include "models/canvas_model.h"

namespace {

// Stands in for the window a canvas sits in. Tests write the fields directly and the canvas reads
// them back through the const overrides, so a changed field counts from the canvas's next read on,
// with no notification.
class FakeWindow : public CanvasHost {
 public:
  QSizeF window{1920, 1080};
  double dpr = 1.0;
  bool full = false;
  std::optional<QSize> display;
  int refreshes = 0;
  std::optional<QSizeF> view;  // a laid-out view, when the window has one
  QSizeF windowSize() const override { return window; }
  std::optional<QSizeF> viewAreaSize() const override { return view; }
  double devicePixelRatio() const override { return dpr; }
  bool fullScreen() const override { return full; }
  std::optional<QSize> displaySize() const override { return display; }
  void refreshMousePos() override { ++refreshes; }
};

// Runs a task to its end on the event loop (at most 5 s) and rethrows its failure.
void run(QCoro::Task<> task) {
  bool done = false;
  std::exception_ptr error;
  // The task is taken by value, so it lives in the wrapper's own coroutine frame until it has
  // finished.
  auto wrapper = [&](QCoro::Task<> t) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      // A failure is stored rather than let out, so that the line setting `done` is still reached
      // and the wait ends at once instead of running into the timeout.
      error = std::current_exception();
    }
    done = true;
  };
  auto running = wrapper(std::move(task));
  if (!cvtest::waitUntil([&] { return done; })) throw std::runtime_error("task did not finish in time");
  // Rethrowing the stored exception keeps its original type, which lets a caller write
  // EXPECT_THROW(run(...), std::invalid_argument).
  if (error) std::rethrow_exception(error);
}

}  // namespace

TEST(CanvasGeometry, ViewStylesScaleAndCentreTheDisplay) {
  struct Case {
    QString style;
    QSizeF view;
    QSize display;
    double dpr, custom;
    double scale, x, y;
    // True as soon as the scaled picture exceeds the view in one direction: in the 1920 x 1080
    // case only the height does, 720 against 692.
    bool overflow;
  };
  // Adaptive takes the smaller of the two ratios and ignores the pixel ratio: 800/400 = 2 and
  // 600/400 = 1.5 give 1.5, a 600 wide picture and x = (800 - 600) / 2 = 100. A display with a
  // zero side gets scale 1 instead of a division by zero. Original is 1/dpr: 1080 / 1.5 = 720, so
  // y = (692 - 720) / 2 = -14. Custom is the custom scale over dpr: 2 / 2 = 1.
  const Case cases[] = {
      {kViewStyleAdaptive, {1920, 1052}, {2560, 1440}, 1, 1, 1052.0 / 1440, (1920 - 2560 * 1052.0 / 1440) / 2, 0, false},
      {kViewStyleAdaptive, {800, 600}, {400, 400}, 2, 1, 1.5, 100, 0, false},
      {kViewStyleAdaptive, {800, 600}, {0, 400}, 1, 1, 1, 400, 100, false},
      {kViewStyleOriginal, {1280, 692}, {1920, 1080}, 1.5, 1, 2.0 / 3, 0, -14, true},
      {kViewStyleOriginal, {1920, 1080}, {1280, 720}, 1, 1, 1, 320, 180, false},
      {kViewStyleCustom, {800, 600}, {1000, 500}, 2, 2, 1, -100, 50, true},
      {kViewStyleCustom, {800, 600}, {100, 100}, 1, 10, 10, -100, -200, true},
      {QString(), {800, 600}, {1000, 500}, 2, 1, 1, -100, 50, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.style.toStdString() + " " + std::to_string(c.display.width()));
    const CanvasFit fit = fitCanvas(c.style, c.view, c.display, c.dpr, c.custom);
    EXPECT_NEAR(fit.scale, c.scale, 1e-9);
    EXPECT_NEAR(fit.x, c.x, 1e-9);
    EXPECT_NEAR(fit.y, c.y, 1e-9);
    EXPECT_EQ(fit.overflow, c.overflow);
  }
}

TEST(CanvasGeometry, PlacementTruncatesTheOffsetOrCentresAndScrolls) {
  struct Case {
    CanvasState state;
    QPointF origin;
    bool hScroll, vScroll;
  };
  // Scroll-auto truncates toward zero in image pixels, then scales back: 24.9 / 0.75 = 33.2, cut
  // to 33, gives 24.75, and -3.7 gives -3. With scroll bars the stored x and y are ignored: 0.2 of
  // 1500 gives -300, and (801 - 600) / 2 = 100.5 becomes 100. The scroll is limited to content
  // minus view, so 0.6 of 1500 = 900 stops at 1500 - 1000 = 500, and a limit of 499.5 becomes 499.
  // A NaN fraction counts as 0.
  const Case cases[] = {
      // Scroll-auto: the offset, whole in image pixels.
      {{10.9, -3.7, 1.0, {800, 600}, {1000, 1000}}, {10, -3}, false, false},
      {{25.0, 7.0, 0.5, {800, 600}, {1000, 1000}}, {25, 7}, false, false},
      {{24.9, 0.0, 0.75, {800, 600}, {1000, 1000}}, {24.75, 0}, false, false},
      // Scroll bars: whole-pixel centring where the content is smaller, the scroll fraction elsewhere.
      {{0, -14, 2.0 / 3, {1280, 692}, {1920, 1080}, true, 0, 14.0 / 720}, {0, -14}, false, true},
      {{-250, 101, 1, {1000, 801}, {1500, 600}, true, 0.2, 0}, {-300, 100}, true, false},
      {{-250, -100, 1, {1000, 800}, {1500, 1000}, true, 0, std::nan("")}, {0, 0}, true, true},
      // Scrolled to the end of a smaller view, then the view grew: the picture's end meets the
      // view's, no band beyond it.
      {{0, 0, 1, {1000, 900}, {1500, 1000}, true, 0.6, 0.3}, {-500, -100}, true, true},
      {{0, 0, 1, {1000.5, 800}, {1500, 1000}, true, 1.0, 0}, {-499, 0}, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.state.x << "," << c.state.y << " @" << c.state.scale);
    const ImagePlacement p = placeImage(c.state);
    EXPECT_NEAR(p.origin.x(), c.origin.x(), 1e-9);
    EXPECT_NEAR(p.origin.y(), c.origin.y(), 1e-9);
    EXPECT_EQ(p.horizontalScroll, c.hScroll);
    EXPECT_EQ(p.verticalScroll, c.vScroll);
    // Painting and pointer mapping are inverses of each other through the same placement.
    for (const QPointF remote : {QPointF(0, 0), QPointF(17, 3), QPointF(999, 599)}) {
      const QPointF back = p.toImage(p.toView(remote));
      EXPECT_NEAR(back.x(), remote.x(), 1e-9);
      EXPECT_NEAR(back.y(), remote.y(), 1e-9);
    }
    // Exact equality holds here, unlike in the round trips above, because the origin minus itself
    // is exactly zero.
    EXPECT_EQ(p.toImage(p.origin), QPointF(0, 0));
  }
}

TEST(CanvasGeometry, ViewStyleEqualityAndCustomScalePercent) {
  // Sizes that differ by a thousandth count as equal, those that differ by a hundredth do not, so
  // tiny layout noise does not make a new style.
  EXPECT_EQ((ViewStyle{kViewStyleAdaptive, 100.001, 50, 10, 10}), (ViewStyle{kViewStyleAdaptive, 100.002, 50, 10, 10}));
  EXPECT_NE((ViewStyle{kViewStyleAdaptive, 100.01, 50, 10, 10}), (ViewStyle{kViewStyleAdaptive, 100.02, 50, 10, 10}));
  EXPECT_NE((ViewStyle{kViewStyleAdaptive, 100, 50, 10, 10}), (ViewStyle{kViewStyleOriginal, 100, 50, 10, 10}));
  // Styles that compare equal have to hash equal too, so the hash needs the same coarse view of
  // the sizes as the comparison.
  EXPECT_EQ(qHash(ViewStyle{kViewStyleCustom, 1.001, 2, 3, 4}), qHash(ViewStyle{kViewStyleCustom, 1.002, 2, 3, 4}));

  // Numbers are clamped to 5 through 1000 percent; text that is no number, or no text at all,
  // gives 100.
  const std::pair<std::optional<QString>, int> percents[] = {
      {QStringLiteral("2000"), 1000}, {QStringLiteral("abc"), 100}, {std::nullopt, 100},
      {QStringLiteral("1"), 5},       {QStringLiteral("250"), 250}, {QString(), 100}};
  for (const auto &[text, percent] : percents) EXPECT_EQ(parseCustomScalePercent(text), percent);
  // The conversion clamps as well: 2000 percent becomes 1000, which is a scale of 10.
  EXPECT_DOUBLE_EQ(percentToScale(2000), 10.0);
  EXPECT_EQ(scrollStyleFromString(QStringLiteral("scrolledge")), ScrollStyle::scrolledge);
  EXPECT_EQ(scrollStyleFromString(QStringLiteral("ScrollEdge")), std::nullopt);
}

// The member order matters: the canvas holds pointers to `impl` and `window`, so both are declared
// before it and are destroyed after it.
class CanvasModelTest : public cvtest::CoreTest {
 protected:
  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
  QUuid session = QUuid::createUuid();
  FakeWindow window;
  CanvasModel canvas{session, &impl, &window};
};

TEST_F(CanvasModelTest, AppliesTheStyleToTheWindowLessTheTabBarAndSkipsRepeats) {
  window.display = QSize(2560, 1440);
  QSignalSpy changed(&canvas, &CanvasModel::changed);
  EXPECT_TRUE(canvas.applyViewStyle(kViewStyleAdaptive, 1));
  // Outside full screen the tab bar's 28 pixels come off the window height: 1080 - 28 = 1052.
  EXPECT_EQ(canvas.size(), QSizeF(1920, 1052));
  EXPECT_NEAR(canvas.scale(), 0.7305555, 1e-6);
  EXPECT_NEAR(canvas.x(), 24.89, 0.01);
  EXPECT_EQ(canvas.y(), 0);
  EXPECT_FALSE(canvas.imageOverflow().value());
  EXPECT_FALSE(canvas.applyViewStyle(kViewStyleAdaptive, 1));
  // Counted before the custom calls below: the first apply signalled, the repeated one did not.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(canvas.applyViewStyle(kViewStyleCustom, 1));
  EXPECT_TRUE(canvas.applyViewStyle(kViewStyleCustom, 1)) << "custom re-applies every time";

  // In full screen no tab bar is taken off, so the canvas gets the full 1280 x 692.
  window.full = true;
  window.dpr = 1.5;
  window.window = QSizeF(1280, 692);
  window.display = QSize(1920, 1080);
  canvas.applyViewStyle(kViewStyleOriginal, 1);
  EXPECT_EQ(canvas.size(), QSizeF(1280, 692));
  EXPECT_EQ(canvas.y(), -14);
  EXPECT_TRUE(canvas.imageOverflow().value());

  canvas.clear();
  EXPECT_EQ(canvas.scale(), 1);
  EXPECT_EQ(canvas.x(), 0);
  EXPECT_EQ(canvas.viewStyle(), ViewStyle());
  window.display.reset();
  // Without a known display the size falls back to 1080 x 720.
  EXPECT_EQ(canvas.getDisplayWidth(), 1080);
  EXPECT_EQ(canvas.getDisplayHeight(), 720);
}

TEST_F(CanvasModelTest, ALaidOutViewIsTheViewAreaAsItIsWithNoTabBarTakenOffAgain) {
  // A 1300 x 740 window whose tab bar leaves the view 1300 x 712.
  window.window = QSizeF(1300, 740);
  window.view = QSizeF(1300, 712);
  window.display = QSize(1920, 1080);
  canvas.applyViewStyle(kViewStyleAdaptive, 1);
  EXPECT_EQ(canvas.size(), QSizeF(1300, 712));
  // The height ratio 712 / 1080 is below the width ratio 1300 / 1920, so the picture fills the
  // height exactly and the spare room is at the sides.
  const QRectF shown = canvas.placement().targetRect();
  EXPECT_NEAR(shown.top(), 0, 1e-9);
  EXPECT_NEAR(shown.bottom(), 712, 1e-9) << "the picture reaches the foot of the view";
  canvas.applyViewStyle(kViewStyleOriginal, 1);
  EXPECT_EQ(canvas.y(), (712 - 1080) / 2.0) << "centred on the view's own height";
  // A view not laid out yet (or gone) leaves the window less its insets.
  window.view.reset();
  // The fallback gives the same size by another route: 740 - 28 = 712.
  EXPECT_EQ(canvas.getSize(), QSizeF(1300, 712));
  // A negative side becomes 0, while the other side is kept.
  window.view = QSizeF(-5, 10);
  EXPECT_EQ(canvas.getSize(), QSizeF(0, 10));
}

TEST_F(CanvasModelTest, ReadsStyleAndCustomPercentFromTheCore) {
  window.dpr = 2;
  window.display = QSize(100, 100);
  core().script("session_get_view_style", {{"value", nullptr}});
  run(canvas.updateViewStyle());
  EXPECT_EQ(canvas.viewStyle(), ViewStyle()) << "no style from the core changes nothing";

  core().clearScripts();
  core().script("session_get_view_style", {{"value", "custom"}});
  core().script("session_get_ui_option", {{"value", "2000"}});
  run(canvas.updateViewStyle());
  // The 2000 percent is clamped to 1000, a scale of 10, and then divided by the pixel ratio 2.
  EXPECT_DOUBLE_EQ(canvas.scale(), 5.0);
  // The counter spans both updates, so the one without a style asked for no pointer refresh.
  EXPECT_EQ(window.refreshes, 1);
  const auto reads = core().callsOf("session_get_ui_option");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["k"], "custom_scale_percent");
}

TEST_F(CanvasModelTest, ScrollStyleFromTheCore) {
  // An infinite percent is not stored; the vertical position reads 0.
  canvas.setScrollPercent(0.3, std::numeric_limits<double>::infinity());
  EXPECT_EQ(canvas.scrollY(), 0);
  core().script("session_get_scroll_style", {{"value", "scrollbar"}});
  run(canvas.updateScrollStyle());
  EXPECT_EQ(canvas.scrollStyle(), ScrollStyle::scrollbar);
  EXPECT_EQ(canvas.scrollX(), 0);

  core().clearScripts();
  // The style is scrollbar at this point, so a null answer has to bring back the default actively.
  core().script("session_get_scroll_style", {{"value", nullptr}});
  run(canvas.updateScrollStyle());
  EXPECT_EQ(canvas.scrollStyle(), ScrollStyle::scrollauto);

  core().clearScripts();
  core().script("session_get_scroll_style", {{"value", "sideways"}});
  // An unknown name throws out of the task and leaves the current style in place.
  EXPECT_THROW(run(canvas.updateScrollStyle()), std::invalid_argument);
  EXPECT_EQ(canvas.scrollStyle(), ScrollStyle::scrollauto);
}

TEST_F(CanvasModelTest, PointerSlidesAnOversizedImageInWholePixels) {
  // 628 - 28 = 600 is exactly the display height, so only the width, 1500 against 1000, is
  // oversized.
  window.window = QSizeF(1000, 628);
  window.display = QSize(1500, 600);
  canvas.applyViewStyle(kViewStyleOriginal, 1);
  canvas.moveDesktopMouse(500, 300);
  // The pointer's share of the view width picks the share of the 500 hidden pixels: halfway gives
  // -250, the right edge gives -500.
  EXPECT_EQ(canvas.x(), -250);
  canvas.moveDesktopMouse(1000, 300);
  EXPECT_EQ(canvas.x(), -500);
  EXPECT_EQ(canvas.y(), 0) << "the height fits: no vertical slide";
}

TEST_F(CanvasModelTest, SavedCanvasStateKeepsItsKeyOrder) {
  cvtest::await(CanvasModel::setCanvasConfig(impl, session, 1, 10.5, 20, -3, 4, 0.5));
  const auto writes = core().callsOf("session_set_ui_option");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["k"], "canvas");
  // The whole string is compared, which fixes the number format along with the order: whole
  // doubles keep their ".0", and the display, passed first, is written last as an integer.
  EXPECT_EQ(writes[0]["v"],
            R"({"xCursor":10.5,"yCursor":20.0,"xCanvas":-3.0,"yCanvas":4.0,"scale":0.5,"currentDisplay":1})");
  EXPECT_FALSE(CanvasModel::getCanvasConfig().has_value());
}
