// The Display tab against the stand-in core: the edge-thickness slider behind "ScrollEdge", the
// custom quality sliders, the wheel over the sliders, the codec radios from the decoder report,
// the privacy-mode card, the other defaults and the fixed options.
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "common/widgets/custom_image_quality.h"
#include "common/widgets/trackpad_speed_widget.h"
#include "desktop/pages/settings/display_tab.h"
#include "desktop/widgets/edge_thickness_control.h"
#include "desktop/widgets/rect_value_thumb_shape.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

// Each test sets option values, fixed keys and core reports first and calls tab() afterwards, so
// the page is built from them. Where a fixed key or a report changes behind an open page, the test
// calls refresh() before it looks at the widgets again.
class DisplayTabTest : public SettingsTest {
 protected:
  DisplayTab *tab() {
    auto *t = new DisplayTab(context);
    show(t);
    return t;
  }
  // Looks the radio up by object name on each call, because the page can replace its content after
  // a choice and an older pointer would then be stale. The result is null while there is no
  // content or no radio for that value.
  static SettingsRadio *radio(DisplayTab *t, const char *value) {
    return t->content() ? t->content()->findChild<SettingsRadio *>(QStringLiteral("cvRadio_") + QLatin1String(value)) : nullptr;
  }
};

}  // namespace

TEST_F(DisplayTabTest, ScrollEdgeShowsTheThicknessSliderWhichWritesWholePixels) {
  willWriteDefault("scroll_style");
  willWriteDefault("edge-scroll-edge-thickness");
  setDefault("edge-scroll-edge-thickness", QStringLiteral("wide"));  // does not parse: 100
  // From here on the call log holds just what the page itself does, so the write counts below
  // start at zero.
  core().clearCalls();
  DisplayTab *t = tab();
  EXPECT_EQ(find<EdgeThicknessControl>(t->content(), QStringLiteral("cvEdgeThickness")), nullptr);
  click(radio(t, "scrolledge")->label());
  // The slider comes in with a later redraw, not within the click, so it is awaited before its
  // pointer is taken.
  ASSERT_TRUE(cvtest::waitUntil([&] { return find<EdgeThicknessControl>(t->content(), QStringLiteral("cvEdgeThickness")); }));
  EXPECT_EQ(userDefault("scroll_style"), QStringLiteral("scrolledge"));
  EXPECT_TRUE(radio(t, "scrolledge")->button()->isChecked());
  auto *edge = find<EdgeThicknessControl>(t->content(), QStringLiteral("cvEdgeThickness"));
  QSlider *slider = edge->findChild<QSlider *>();
  ASSERT_NE(slider, nullptr);
  // The unreadable stored text "wide" has become the fallback value, which is also the starting
  // point for the keys below.
  EXPECT_EQ(slider->value(), 100);
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(slider->value(), 102);
  // Each key press is stored by itself, with no delay that merges them: 100 goes to 101 and then
  // 102, giving two writes. The texts carry no decimals, unlike the custom quality further down.
  ASSERT_TRUE(cvtest::waitUntil([&] { return writesOf("main_set_user_default_option", "edge-scroll-edge-thickness").size() == 2; }));
  EXPECT_EQ(writesOf("main_set_user_default_option", "edge-scroll-edge-thickness"),
            (std::vector<std::string>{"101", "102"}));
  EXPECT_EQ(userDefault("edge-scroll-edge-thickness"), QStringLiteral("102"));
}

TEST_F(DisplayTabTest, CustomQualityShowsOnlyForCustomAndSavesOnceWithTheLastValue) {
  willWriteDefault("image_quality");
  willWriteDefault("custom_image_quality");
  setDefault("custom_image_quality", QStringLiteral("50"));
  core().clearCalls();
  DisplayTab *t = tab();
  EXPECT_EQ(find<CustomImageQualityWidget>(t->content(), QStringLiteral("cvCustomImageQuality")), nullptr);
  click(radio(t, "custom")->label());
  ASSERT_TRUE(cvtest::waitUntil([&] { return find<CustomImageQualityWidget>(t->content(), QStringLiteral("cvCustomImageQuality")); }));
  auto *q = find<CustomImageQualityWidget>(t->content(), QStringLiteral("cvCustomImageQuality"));
  // The delay is set here so that the times below have a known relation to it: the 250 ms limit
  // lies under it and the 400 ms drain lies over it.
  q->qualityDebouncer().setDelay(std::chrono::milliseconds(300));
  q->qualitySlider()->setFocus();
  // Three steps to the left within one delay, each restarting it: 50, 45, 40, 35. Just the last
  // value may reach the core.
  for (int i = 0; i < 3; ++i) QTest::keyClick(q->qualitySlider(), Qt::Key_Left);
  QElapsedTimer sinceLastKey;
  sinceLastKey.start();
  cvtest::drainPendingTasks(100);
  // Nothing before the delay has passed (a busy machine may have taken longer than the delay here).
  if (sinceLastKey.elapsed() < 250)
    EXPECT_TRUE(writesOf("main_set_user_default_option", "custom_image_quality").empty());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !writesOf("main_set_user_default_option", "custom_image_quality").empty(); }));
  // Waits longer than one full delay after the first write, so a second, late save would show up
  // in the comparison below.
  cvtest::drainPendingTasks(400);
  // Comparing the whole list proves both the single write and its text, which keeps one decimal.
  EXPECT_EQ(writesOf("main_set_user_default_option", "custom_image_quality"), std::vector<std::string>{"35.0"});

  // Another quality: no sliders.
  click(radio(t, "balanced")->label());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !find<CustomImageQualityWidget>(t->content(), QStringLiteral("cvCustomImageQuality")); }));
}

TEST_F(DisplayTabTest, DecoderAndPrivacyReportsDecideTheirRadios) {
  struct Codecs {
    json report;
    std::vector<const char *> hw;
    // Tells whether the parser must report an error. It is separate from the codec list, since a
    // report can fail halfway and still yield codecs.
    bool error;
  } codecs[] = {
      {json::object(), {}, false},
      {{{"h264", true}, {"h265", true}}, {"h264", "h265"}, false},
      {{{"h265", true}}, {"h265"}, false},
      {{{"h264", true}, {"h265", "yes"}}, {"h264"}, true},  // keeps what came before the failure
      {"not json", {}, true},
      {json::array({1}), {}, true},
  };
  for (const auto &c : codecs) {
    QString error;
    // A string case is passed on raw. dump() would put quotes around "not json" and so turn it
    // into valid JSON, and the parse failure would go untested.
    const QString text = c.report.is_string() ? QString::fromStdString(c.report.get<std::string>()) : QString::fromStdString(c.report.dump());
    QStringList want;
    for (const char *h : c.hw) want << QString::fromLatin1(h);
    EXPECT_EQ(DisplayTab::hardwareCodecs(text, &error), want) << text.toStdString();
    EXPECT_EQ(!error.isEmpty(), c.error) << text.toStdString();
  }
  EXPECT_TRUE(DisplayTab::privacyModeImpls(QStringLiteral("{}")).isEmpty());
  // An entry needs more than its key: the lone "a" gives no implementation.
  EXPECT_TRUE(DisplayTab::privacyModeImpls(QStringLiteral(R"([["a"]])")).isEmpty());

  willWriteGlobal("privacy-mode-impl-key");
  // The reports must be in place before tab() builds the page, as the codec radios and the privacy
  // card are drawn from them.
  ASSERT_EQ(sim({{"cmd", "local"}, {"hwdecodings", {{"h264", true}, {"h265", true}}},
                 {"privacy_impls", json::array({json::array({"one", "Impl one"}), json::array({"two", "Impl two"})})}})["ok"],
            true);
  DisplayTab *t = tab();
  EXPECT_NE(radio(t, "h264"), nullptr);
  EXPECT_NE(radio(t, "h265"), nullptr);
  auto impl = [&](const char *k) { return find<SettingsRadio>(t->content(), QStringLiteral("cvPrivacyImpl_") + QLatin1String(k)); };
  ASSERT_NE(impl("one"), nullptr);
  EXPECT_TRUE(impl("one")->button()->isChecked());  // empty option: the core's default
  click(impl("two")->label());
  // Two separate waits: first for the stored option, then for the radio that shows it. The null
  // check in the second covers a redraw in which the radio is briefly absent.
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("privacy-mode-impl-key") == QStringLiteral("two"); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return impl("two") && impl("two")->button()->isChecked(); }));
  // Fixed: the radios cannot be chosen.
  fix("privacy-mode-impl-key");
  t->refresh();
  EXPECT_FALSE(impl("one")->button()->isEnabled());

  // A single implementation: no card.
  ASSERT_EQ(sim({{"cmd", "local"}, {"privacy_impls", json::array({json::array({"one", "Impl one"})})}})["ok"], true);
  t->refresh();
  EXPECT_EQ(impl("one"), nullptr);
}

TEST_F(DisplayTabTest, OtherDefaultsStoreOffByKeyAndFixedKeysLockOnlyTheirRows) {
  willWriteDefault("enable-file-copy-paste");
  willWriteDefault("view_only");
  setDefault("enable-file-copy-paste", QStringLiteral("Y"));
  setDefault("view_only", QStringLiteral("Y"));
  fix("codec-preference");
  fix("trackpad-speed");
  DisplayTab *t = tab();
  auto row = [&](const char *k) { return find<QWidget>(t->content(), QStringLiteral("cvDefault_") + QLatin1String(k)); };
  click(row("enable-file-copy-paste"));
  // Off is stored differently by key: this one writes "N", while view_only below is cleared to an
  // empty text. On is "Y" for view_only again after the third click.
  ASSERT_TRUE(cvtest::waitUntil([&] { return userDefault("enable-file-copy-paste") == QStringLiteral("N"); }));
  click(row("view_only"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return userDefault("view_only").isEmpty(); }));
  // The rebuilt row shows the new value.
  ASSERT_TRUE(cvtest::waitUntil([&] { return row("view_only") && !row("view_only")->findChild<QCheckBox *>()->isChecked(); }));
  click(row("view_only"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return userDefault("view_only") == QStringLiteral("Y"); }));

  // A fixed codec disables every codec radio; the other cards stay usable.
  for (const char *c : {"auto", "vp8", "vp9", "av1"}) EXPECT_FALSE(radio(t, c)->button()->isEnabled()) << c;
  // This radio belongs to the image quality, so the fixed codec must not reach it.
  EXPECT_TRUE(radio(t, "original")->button()->isEnabled());
  EXPECT_FALSE(find<TrackpadSpeedWidget>(t->content(), QStringLiteral("cvTrackpadSpeed"))->isEnabled());
  // Fixed only now, because the clicks above needed the row to be usable.
  fix("view_only");
  t->refresh();
  EXPECT_FALSE(row("view_only")->findChild<QCheckBox *>()->isEnabled());
  EXPECT_TRUE(row("disable_audio")->findChild<QCheckBox *>()->isEnabled());
}

// Scrolling the page with the wheel moved every slider that passed under the pointer, and stored
// what it showed: the FPS went to 5, the bitrate to 10 %, the trackpad speed to 40.
TEST_F(DisplayTabTest, TheWheelOverASliderScrollsThePageUnlessTheSliderHasTheFocus) {
  for (const char *key :
       {"image_quality", "scroll_style", "custom_image_quality", "custom-fps", "trackpad-speed", "edge-scroll-edge-thickness"})
    willWriteDefault(key);
  // Without these two values the page would leave out the quality, FPS and edge-thickness sliders
  // that the loop visits.
  setDefault("image_quality", QStringLiteral("custom"));
  setDefault("scroll_style", QStringLiteral("scrolledge"));
  DisplayTab *t = tab();
  window.resize(700, 300);  // the page scrolls
  // A widget has the keyboard focus only inside the active window, so the hasFocus() checks depend
  // on this.
  QApplication::setActiveWindow(&window);
  QCoreApplication::processEvents();
  QScrollBar *page = t->verticalScrollBar();
  // On a page that fits its window the wheel could not scroll anything, and the checks below would
  // mean nothing.
  ASSERT_GT(page->maximum(), 0);
  auto slider = [&](const char *name) { return find<QSlider>(t->content(), QString::fromLatin1(name)); };
  ASSERT_TRUE(cvtest::waitUntil([&] { return slider("cvQualitySlider") && slider("cvFpsSlider"); }));
  // As from the mouse: only such wheel events go on to the parents (sendEvent would unmark it).
  auto wheel = [](QWidget *over, int delta) {
    const QPointF at = QRectF(over->rect()).center();
    // The pixel delta stays empty and the angle delta is vertical; 120 is one notch of a common
    // mouse wheel.
    QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(over, &event);
  };
  const struct {
    const char *what;
    // A function instead of a pointer, so each slider is looked up in its own round, after earlier
    // rounds may have caused a redraw.
    std::function<QSlider *()> find;
  } sliders[] = {
      {"bitrate", [&] { return slider("cvQualitySlider"); }},
      {"FPS", [&] { return slider("cvFpsSlider"); }},
      {"trackpad speed", [&] { return slider("cvTrackpadSpeedSlider"); }},
      {"edge thickness", [&] { return find<EdgeThicknessControl>(t->content(), QStringLiteral("cvEdgeThickness"))->slider(); }},
  };
  for (const auto &c : sliders) {
    SCOPED_TRACE(c.what);
    QSlider *s = c.find();
    ASSERT_NE(s, nullptr);
    s->clearFocus();
    t->ensureWidgetVisible(s);
    // Both values are read after ensureWidgetVisible(), which may itself move the page.
    const int value = s->value();
    const int scrolled = page->value();
    // Towards the side the page can still go.
    const int delta = scrolled < page->maximum() ? -120 : 120;
    // A negative delta scrolls down and raises the scroll bar's value. At the maximum that would
    // change nothing, so the wheel turns up there.
    wheel(s, delta);
    EXPECT_EQ(s->value(), value) << "an unchanged slider stores nothing";
    EXPECT_NE(page->value(), scrolled) << "the page scrolled instead";
    EXPECT_FALSE(s->hasFocus()) << "the wheel gives no focus";

    // The slider the user put the focus in takes the wheel, and the page stays.
    s->setFocus();
    ASSERT_TRUE(cvtest::waitUntil([&] { return s->hasFocus(); }));
    // Read again, since the first wheel has moved the page and giving the focus may do so too.
    const int before = page->value();
    // Turns away from the slider's lower end: at its minimum a downward notch would be clamped and
    // the value would not change.
    wheel(s, s->value() > s->minimum() ? -120 : 120);
    EXPECT_NE(s->value(), value);
    EXPECT_EQ(page->value(), before);
  }
}
