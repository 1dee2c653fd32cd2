// The custom-scale logic, the trackpad-speed control, remembered panel positions and the quality
// panel's rows.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSlider>
#include <QTest>

#include "common/widgets/quality_monitor.h"
#include "common/widgets/trackpad_speed_widget.h"
#include "desktop/widgets/custom_scale_menu_controls.h"
#include "desktop/widgets/rect_value_thumb_shape.h"
#include <QToolButton>
#include "models/custom_scale_controls.h"
#include "models/draggable_positions.h"
#include "toolbar_fixture.h"

using namespace toolbartest;

namespace {

// Also the key under which a test stores a percentage before the session reads it, so both must
// name the same peer.
const QString kScalePeer = QStringLiteral("scale-peer");

class CustomScaleTest : public ToolbarSessionTest {
 protected:
  CustomScaleTest() : ToolbarSessionTest(kScalePeer) {}
  // The percentages written to the core so far, as text and in order of writing. Other UI options
  // are left out, so the size is the number of times a scale was applied.
  std::vector<std::string> applied() {
    std::vector<std::string> out;
    for (const auto &c : callsFor("session_set_ui_option", ffi->sessionId))
      if (c["k"] == "custom_scale_percent") out.push_back(c["v"]);
    return out;
  }
};

}  // namespace

// The slider has two straight parts: the first third covers 5 to 100 %, the rest 100 to 1000 %.
// Values outside either range are held at its ends.
TEST(CustomScaleMapping, PositionsAndPercentagesMapBothWays) {
  struct Case {
    double pos;
    int percent;
  };
  // Position 0.5 is a quarter of the way through the upper part: 100 + 0.25 * 900 = 325. Position
  // 0.1 is 0.3 of the lower part: 5 + 0.3 * 95 = 33.5, rounded to 34.
  const std::vector<Case> toPercent{{0.0, 5},   {-0.2, 5},   {1.0, 1000}, {1.7, 1000}, {0.5, 325},
                                    {0.1, 34},  {1.0 / 3, 100}, {2.0 / 3, 550}, {0.325, 98}};
  for (const auto &c : toPercent) EXPECT_EQ(CustomScaleControls::mapPosToPercent(c.pos), c.percent) << c.pos;
  // The way back is not rounded, hence the tiny tolerance. 550 is halfway from 100 to 1000, so it
  // lies halfway from 1/3 to 1, at 2/3.
  const std::vector<std::pair<int, double>> toPos{{5, 0.0}, {100, 1.0 / 3}, {550, 2.0 / 3}, {1000, 1.0}, {1, 0.0}, {5000, 1.0}};
  for (const auto &[percent, pos] : toPos) EXPECT_NEAR(CustomScaleControls::mapPercentToPos(percent), pos, 1e-12) << percent;
  // Near the third the slider snaps to exactly 100 %.
  for (double x : {0.33, 0.339, 0.3275}) {
    // 0.3275 lies about 0.0058 below the third and snaps; unsnapped it would read 98 %.
    EXPECT_DOUBLE_EQ(CustomScaleControls::snapNormalizedPos(x), 1.0 / 3) << x;
    EXPECT_EQ(CustomScaleControls::mapPosToPercent(CustomScaleControls::snapNormalizedPos(x)), 100) << x;
  }
  // 0.325 is about 0.0083 away, outside the snapping range, and keeps its own 98 %.
  EXPECT_EQ(CustomScaleControls::mapPosToPercent(CustomScaleControls::snapNormalizedPos(0.325)), 98);
}

// Changes show at once but are written after a pause. The test follows one instance through a
// burst of nudges, a slider move and the upper bound, so the counts of writes add up from step to
// step.
TEST_F(CustomScaleTest, QuickChangesApplyOnceAndSwitchTheViewStyle) {
  std::vector<int> heard;
  CustomScaleControls controls(ffi, [&](int p) { heard.push_back(p); });
  controls.setApplyDelayMs(100);
  // init reads the stored percentage; with none stored the value is 100.
  run(controls.init());
  EXPECT_EQ(controls.scaleValue(), 100);
  controls.nudgeScale(1);
  controls.nudgeScale(1);
  controls.nudgeScale(1);
  EXPECT_EQ(controls.scaleValue(), 103);
  // The listener has heard each nudge by the time nudgeScale returns, with no wait for the delayed
  // write.
  EXPECT_EQ(heard, (std::vector<int>{101, 102, 103}));
  // The fourth call to the listener comes with the delayed write and repeats the final 103.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !applied().empty() && heard.size() == 4; }));
  // Waits twice the apply delay, so a second write from one of the earlier nudges would show up in
  // the next check.
  cvtest::drainPendingTasks(200);
  EXPECT_EQ(applied(), std::vector<std::string>{"103"});
  EXPECT_EQ(heard.back(), 103);
  // A percentage has no effect under another view style, so the first apply also switches to
  // "custom", once for the three nudges.
  const auto styles = callsFor("session_set_view_style", ffi->sessionId);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_EQ(styles[0]["value"], "custom");

  // Already custom: only the option is written.
  controls.onSliderChanged(0.5);
  ASSERT_TRUE(cvtest::waitUntil([&] { return applied().size() == 2; }));
  cvtest::drainPendingTasks(200);
  EXPECT_EQ(applied().back(), "325");
  EXPECT_EQ(callsFor("session_set_view_style", ffi->sessionId).size(), 1u);

  // At the bounds a nudge keeps the value and applies nothing new.
  controls.onSliderChanged(1.0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return applied().size() == 3; }));
  controls.nudgeScale(1);
  // 1000 is the top of the range, so the nudge changes nothing. The count must still be three
  // after a pause three times the delay.
  EXPECT_EQ(controls.scaleValue(), 1000);
  cvtest::drainPendingTasks(300);
  EXPECT_EQ(applied().size(), 3u);
}

// 100 is both the value used when nothing is stored and the one chosen here. If the controls took
// it as already applied, the stored 250 would stay in force.
TEST_F(CustomScaleTest, AFirstChangeBackTo100AfterAStoredValueIsApplied) {
  sim({{"cmd", "set_option"}, {"store", "peer_ui"}, {"peer", kScalePeer.toStdString()}, {"key", "custom_scale_percent"},
       {"value", "250"}});
  CustomScaleControls controls(ffi);
  controls.setApplyDelayMs(50);
  run(controls.init());
  EXPECT_EQ(controls.scaleValue(), 250);
  // 250 is 150 of the 900 points above 100, so the position is 1/3 + (150 / 900) * (2/3), about
  // 0.444.
  EXPECT_NEAR(controls.sliderPos(), CustomScaleControls::mapPercentToPos(250), 1e-12);
  controls.onSliderChanged(0.331);  // snaps to 100 %
  EXPECT_EQ(controls.scaleValue(), 100);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !applied().empty(); }));
  EXPECT_EQ(applied(), std::vector<std::string>{"100"});
}

TEST_F(CustomScaleTest, DisposingDropsAPendingApply) {
  CustomScaleControls controls(ffi);
  controls.setApplyDelayMs(50);
  controls.nudgeScale(-1);
  // Comes before the 50 ms are over, so the nudge is still waiting. The 200 ms that follow would
  // be enough for it to be written if it had survived.
  controls.dispose();
  cvtest::drainPendingTasks(200);
  EXPECT_TRUE(applied().empty());
}

TEST(TrackpadSpeedControl, FieldRulesOfTheSettingsCard) {
  auto value = std::make_shared<cv::Observable<int>>(100);
  std::vector<int> stored;
  // The callbacks are given by position: store, text changed, text submitted. The first alone
  // makes the widget behave as on the settings card; the session dialog passes the other two.
  TrackpadSpeedWidget w(value, {[&](int v) { stored.push_back(v); }, {}, {}});
  w.debouncer().setDelay(std::chrono::milliseconds(50));
  struct Case {
    const char *typed;
    int value;  // the value after typing
  };
  // Typing moves the slider only for 10..1000 and never stores.
  const std::vector<Case> typing{{"5", 100}, {"1500", 100}, {"abc", 100}, {"250", 250}, {"", 250}};
  for (const auto &c : typing) {
    w.updateTextValue(QString::fromLatin1(c.typed));
    EXPECT_EQ(value->value(), c.value) << c.typed;
    EXPECT_EQ(w.slider()->value(), c.value) << c.typed;
  }
  // Three times the store delay, so a store wrongly started by typing would have happened by now.
  cvtest::drainPendingTasks(150);
  EXPECT_TRUE(stored.empty());
  // Text that is no number has nothing to be held to the range, so submitting it stores nothing.
  w.submitTextValue(QStringLiteral("abc"));
  cvtest::drainPendingTasks(150);
  EXPECT_TRUE(stored.empty());
  // Submitting 1500 sets 1000, shows it and stores it once the delay passed.
  w.submitTextValue(QStringLiteral("1500"));
  // The value and the field are corrected to the limit at once; the store follows after the delay.
  EXPECT_EQ(value->value(), 1000);
  EXPECT_EQ(w.field()->text(), QStringLiteral("1000"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !stored.empty(); }));
  EXPECT_EQ(stored, std::vector<int>{1000});
  // Slider moves: one store after the last; back to the held value: none.
  w.slider()->setValue(300);
  w.slider()->setValue(400);
  // 300 is replaced by 400 within the delay, so the list grows by one entry and not two.
  ASSERT_TRUE(cvtest::waitUntil([&] { return stored.size() == 2; }));
  cvtest::drainPendingTasks(150);
  EXPECT_EQ(stored, (std::vector<int>{1000, 400}));
  // 400 is already the held value, so no store is started.
  w.updateValue(400);
  cvtest::drainPendingTasks(150);
  EXPECT_EQ(stored.size(), 2u);
}

// A speed typed into the settings card and left with Tab (or a click elsewhere) is stored as with
// Enter; in the session dialog, leaving the field submits nothing.
TEST(TrackpadSpeedControl, LeavingTheFieldSettlesWhatWasTyped) {
  for (bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "session dialog" : "settings card");
    auto value = std::make_shared<cv::Observable<int>>(100);
    std::vector<int> stored;
    QStringList submitted;
    TrackpadSpeedWidget::Callbacks callbacks;
    if (dialog)
      callbacks = {{}, [](const QString &) {}, [&](const QString &t) { submitted << t; }};
    else
      callbacks = {[&](int v) { stored.push_back(v); }, {}, {}};
    // Owns the widget and the other field as its children, so both go with it at the end of the
    // round.
    QWidget window;
    auto *w = new TrackpadSpeedWidget(value, callbacks, &window);
    auto *elsewhere = new QLineEdit(&window);
    elsewhere->move(0, 60);
    w->debouncer().setDelay(std::chrono::milliseconds(50));
    window.show();
    // Fields get focus events in an active window. Without it, leaving the field might not be
    // noticed.
    QApplication::setActiveWindow(&window);
    // 200 is kept as typed; 0 is below the range and is raised to 10 on leaving, although typing
    // it would not have moved the value.
    for (const auto &entry : std::vector<std::pair<QString, int>>{{QStringLiteral("200"), 200}, {QStringLiteral("0"), 10}}) {
      const QString typed = entry.first;
      const int kept = entry.second;
      w->field()->setFocus();
      // Selects the old text so that the typed one replaces it and isn't added to it.
      w->field()->selectAll();
      QTest::keyClicks(w->field(), typed);
      elsewhere->setFocus(Qt::TabFocusReason);
      // The dialog has no store callback to wait for. What matters there is checked after the
      // loop: nothing was submitted.
      if (dialog) continue;
      EXPECT_EQ(w->field()->text(), QString::number(kept)) << typed.toStdString();
      ASSERT_TRUE(cvtest::waitUntil([&] { return !stored.empty() && stored.back() == kept; })) << typed.toStdString();
    }
    cvtest::drainPendingTasks(100);
    EXPECT_TRUE(submitted.isEmpty());
    // The pause before this is longer than the 50 ms delay, so a value stored twice would make the
    // list longer.
    if (!dialog) EXPECT_EQ(stored, (std::vector<int>{200, 10}));
  }
}

TEST(TrackpadSpeedControl, TheSessionDialogGetsTextsAndSubmissionsOnly) {
  auto value = std::make_shared<cv::Observable<int>>(100);
  QStringList changed, submitted;
  TrackpadSpeedWidget w(value, {{}, [&](const QString &t) { changed << t; }, [&](const QString &t) { submitted << t; }});
  w.slider()->setValue(200);
  w.updateTextValue(QStringLiteral("7"));
  w.submitTextValue(QStringLiteral("7"));
  // The dialog hears slider moves as text too, and gets typed text as it stands: 7 is reported
  // although it is below the range.
  EXPECT_EQ(changed, (QStringList{QStringLiteral("200"), QStringLiteral("7")}));
  EXPECT_EQ(submitted, QStringList{QStringLiteral("7")});
  // Submitting 7 is handed on without correction and leaves the value at the slider's 200, where
  // the settings card would have raised it to 10.
  EXPECT_EQ(value->value(), 200);
}

// Dragging the slider's handle moves the speed in steps of ten, as the keys do.
TEST(TrackpadSpeedControl, DraggingTheSliderMovesInStepsOfTen) {
  auto value = std::make_shared<cv::Observable<int>>(100);
  TrackpadSpeedWidget w(value, {{}, {}, {}});
  w.resize(400, 40);
  w.show();
  // The position of the handle is taken from the laid-out slider, so the window has to be up
  // first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QSlider *slider = w.slider();
  // The option is filled by hand because QSlider's own method for it is protected. It must match
  // the slider's range and value, or the style would place the handle elsewhere.
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  // Pressing in the middle of the handle grabs it; a press on the groove would be a jump and not a
  // drag.
  const QPoint grip = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
  QTest::mousePress(slider, Qt::LeftButton, {}, grip);
  QList<int> seen;
  for (const int dx : {13, 29, 47, 71, 96}) {
    const QPointF at(grip + QPoint(dx, 0));
    // A move during a drag has no button of its own, but the left one is held. It is sent
    // directly, so the value can be read on the next line.
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    seen << value->value();
  }
  QTest::mouseRelease(slider, Qt::LeftButton, {}, grip + QPoint(96, 0));
  // Needed beside the step check: a slider that never moved would stay at 100, which is a multiple
  // of ten too.
  ASSERT_GT(value->value(), 100) << "the drag moved the speed";
  for (const int v : seen) EXPECT_EQ(v % 10, 0) << v;
  EXPECT_EQ(w.field()->text(), QString::number(value->value()));
  // Rounding the speed alone would leave the handle between two steps, so the slider's own value
  // is compared as well.
  EXPECT_EQ(slider->value(), value->value()) << "the handle sits on the step";
}

TEST(DraggablePositionText, StoredTextsLoadAsPointsOrUnset) {
  const QPointF unset(DraggableKeyPosition::kUnset, DraggableKeyPosition::kUnset);
  struct Case {
    const char *text;
    QPointF pos;
  };
  // A text counts when it holds exactly two finite numbers; otherwise both coordinates are unset.
  // "nan" and "inf" need their own rows because Qt reads them as numbers.
  const std::vector<Case> cases{{"1,2", {1, 2}},         {"120.0,64.5", {120, 64.5}}, {"1", unset},    {"1,2,3", unset},
                                {"", unset},             {"a,b", unset},             {"nan,1", unset}, {"1,inf", unset},
                                {"-5.25,1e3", {-5.25, 1000}}};
  for (const auto &c : cases) EXPECT_EQ(DraggableKeyPosition::fromStoredText(QString::fromLatin1(c.text)), c.pos) << c.text;
  // Whole numbers keep a ".0", and a decimal point is used whatever the fraction, so the stored
  // form is the same for equal positions.
  EXPECT_EQ(DraggableKeyPosition::toStoredText({120, 64.5}), QStringLiteral("120.0,64.5"));
  EXPECT_EQ(DraggableKeyPosition::toStoredText({0.1, -3}), QStringLiteral("0.1,-3.0"));
  // A large value, a tiny one and a third, which has no finite decimal form: the text must carry
  // enough digits to read back as the same point.
  for (QPointF p : {QPointF(1e7, 0.3), QPointF(1.0 / 3, 2.5e-5)})
    EXPECT_EQ(DraggableKeyPosition::fromStoredText(DraggableKeyPosition::toStoredText(p)), p);
}

TEST(DraggablePositionGeometry, TryAdjustAndDragKeepThePanelInside) {
  DraggableKeyPosition pos(nullptr, QStringLiteral("k"));
  pos.update({900, 500});
  pos.tryAdjust({1000, 800}, 250, 350, 1);
  // The panel may go right to 1000 - 250 = 750. Downwards 800 - 350 = 450 would be the edge, but
  // adjusting keeps 28 more free and gives 422.
  EXPECT_EQ(pos.pos(), QPointF(750, 422));
  pos.update({10, 10});
  pos.tryAdjust({100, 100}, 250, 350, 1);  // a window smaller than the panel
  // 100 - 250 is negative, so the limit itself must not go below zero: the panel's top left corner
  // stays visible.
  EXPECT_EQ(pos.pos(), QPointF(0, 0));
  struct Case {
    QPointF from, delta, to;
  };
  // The moves are added first and then held inside: 100 - 500 becomes 0, and 100 + 2000 becomes
  // 750 across and 450 down.
  const std::vector<Case> drags{{{100, 100}, {50, 20}, {150, 120}},
                                {{100, 100}, {-500, -500}, {0, 0}},
                                {{100, 100}, {2000, 2000}, {750, 450}}};  // bottom edge: no margin while dragging
  for (const auto &c : drags) EXPECT_EQ(draggedPosition(c.from, c.delta, {250, 350}, {1000, 800}), c.to);
}

TEST_F(CustomScaleTest, ADragStoresThePositionOnceAfterItsLastMove) {
  // An unreadable stored text must load as an unset position and not as a corner of the window.
  core().script("get_local_ui_option", {{"value", "a,b"}, {"once", true}});
  DraggablePositions positions(w->ctx);
  positions.load();
  EXPECT_TRUE(positions.chat.isInvalid());
  positions.chat.setStoreDelayMs(100);
  // Drops the calls made while loading, so the writes counted below come from the drag.
  core().clearCalls();
  // Ten updates inside the 100 ms delay; the last one is x = 10 + 9 = 19, the one to be stored.
  for (int i = 0; i < 10; ++i) positions.chat.update({10.0 + i, 20});
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); }));
  cvtest::drainPendingTasks(200);
  const auto writes = core().callsOf("set_local_ui_option");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["k"], "draggablePositionChat");
  EXPECT_EQ(writes[0]["v"], "19.0,20.0");
}

TEST(QualityMonitorRows, DashesUnitsAndTheZeroFpsDelay) {
  QualityMonitorData none;
  const auto empty = qualityMonitorRows(none);
  QStringList values;
  for (const auto &r : empty) values << r.second;
  // Values without data show a dash, and the delay and bitrate keep their units after it. The
  // order of the rows is fixed too: the next check reads the delay by its index, 2.
  EXPECT_EQ(values, (QStringList{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-ms"), QStringLiteral("-kb"),
                                 QStringLiteral("-"), QStringLiteral("-")}));
  struct Case {
    const char *fps;
    const char *delay;
  };
  // fps holds one number per display. If none is above zero, the delay shows 0 whatever was
  // measured; one running display, as in "30 0", is enough to keep the 35.
  const std::vector<Case> cases{{"0 0", "0ms"}, {"30 0", "35ms"}, {"", "0ms"}};
  for (const auto &c : cases) {
    QualityMonitorData d;
    d.fps = QString::fromLatin1(c.fps);
    d.delay = QStringLiteral("35");
    EXPECT_EQ(qualityMonitorRows(d)[2].second, QString::fromLatin1(c.delay)) << c.fps;
  }
}

TEST_F(CustomScaleTest, TheDisplayMenuRowAppliesThreeQuickPressesOnce) {
  CustomScaleMenuControls row(ffi);
  row.controls().setApplyDelayMs(100);
  cvtest::drainPendingTasks(100);  // the stored percentage is read once the row shows
  for (int i = 0; i < 3; ++i) row.increaseButton()->click();
  EXPECT_EQ(row.controls().scaleValue(), 103);
  // The slider moves in whole steps, so the position for 103 is scaled by the number of divisions
  // and rounded to the nearest one.
  EXPECT_EQ(row.slider()->value(), int(std::lround(CustomScaleControls::mapPercentToPos(103) * CustomScaleMenuControls::kDivisions)));
  EXPECT_EQ(row.slider()->shape().label(row.slider()->position()), QStringLiteral("103%"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !applied().empty(); }));
  cvtest::drainPendingTasks(200);
  // Three clicks inside the delay end in one write with the last value, as with the controls used
  // alone.
  EXPECT_EQ(applied(), std::vector<std::string>{"103"});
}

// The thumb reads the percentage in force: every value above 100 % that the increase button
// reaches, and a stored value the row opens with. The slider has fewer steps there than values, so
// a label read back from its step was one off for a quarter of them (101 read "100%").
TEST_F(CustomScaleTest, TheThumbReadsEveryPercentageAndTheStoredOne) {
  // Writes the option through the binding and waits for it, so the value is stored before a row is
  // built that reads it.
  const auto store = [&](const char *percent) {
    cvtest::await(PlatformFFI::of(w->ctx).bind().sessionSetUiOption(ffi->sessionId, QStringLiteral("custom_scale_percent"),
                                                                     QString::fromLatin1(percent)));
  };
  store("100");
  {
    CustomScaleMenuControls row(ffi);
    row.show();
    // Far longer than the loop takes, so the 900 clicks change the value without writing any of it
    // to the core.
    row.controls().setApplyDelayMs(100000);
    cvtest::drainPendingTasks(100);
    ASSERT_EQ(row.controls().scaleValue(), 100);
    // Collects the wrong labels and reports their number and the first one, where a check inside
    // the loop could print hundreds of failures.
    QStringList wrong;
    for (int expected = 101; expected <= 1000; ++expected) {
      QTest::mouseClick(row.increaseButton(), Qt::LeftButton);
      const QString label = row.slider()->shape().label(row.slider()->position());
      if (label != QString::number(expected) + QStringLiteral("%")) wrong << QString::number(expected) + QStringLiteral("->") + label;
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " wrong, first: " << wrong.value(0).toStdString();
    // Drops the apply still waiting from the clicks, so that it cannot replace the 101 stored
    // next.
    row.controls().dispose();
  }
  store("101");
  CustomScaleMenuControls row(ffi);
  // The stored value is read asynchronously, so the row opens before it knows 101. The label is
  // checked once the value has arrived.
  ASSERT_TRUE(cvtest::waitUntil([&] { return row.controls().scaleValue() == 101; }));
  EXPECT_EQ(row.slider()->shape().label(row.slider()->position()), QStringLiteral("101%"));
}
