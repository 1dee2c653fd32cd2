// Elevation dialogs and the dialogs of the session toolbar, driven as a user drives them.
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include "common/my_theme.h"
#include "drawn_colors.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/elevation_dialogs.h"
#include "common/widgets/custom_image_quality.h"
#include "common/widgets/toolbar_dialogs.h"
#include "dialogs_fixture.h"
#include "models/display_menu_entries.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/peer_info.h"
#include "models/session_toolbar_dialogs.h"

namespace {

using dialogtest::DialogsTest;
using nlohmann::json;

class ElevationToolbarTest : public DialogsTest {
 protected:
  // Collects the error labels that are visible now, in the order findChildren meets them, so the
  // result can be compared with an ordered list. It uses host() without a null check: call it only
  // after a dialog has been shown.
  QStringList fieldErrors() {
    QStringList out;
    for (auto *l : host()->findChildren<QLabel *>(QStringLiteral("cvFieldError")))
      if (l->isVisibleTo(host())) out << l->text();
    return out;
  }
  // Null when no dialog frame is visible. The last test uses that to prove that nothing opened;
  // elsewhere it is the target for Enter and Escape.
  QWidget *frame() { return shown<QWidget>(QStringLiteral("CustomAlertDialog")); }
};

// The log of calls is not cleared in this test, so the counts at the end cover both halves: one
// elevation with an account from the first, one direct elevation from the second.
TEST_F(ElevationToolbarTest, RequestErrorsStayInOrderAndTheChoiceDecidesTheCall) {
  showRequestElevationDialog(ffi->sessionId, dialogs());
  settle();
  EXPECT_TRUE(dialogs().existing(sid() + QStringLiteral("-request-elevation")));
  shown<QAbstractButton>(QStringLiteral("cvElevateLogon"))->click();
  button(QStringLiteral("OK"))->click();
  EXPECT_EQ(fieldErrors(), QStringList{QStringLiteral("Empty Username")});
  // The spaces around the name are deliberate: the check of the sent call below would fail if the
  // dialog trimmed it.
  shown<QLineEdit>(QStringLiteral("cvElevateUsername"))->setText(QStringLiteral(" admin "));
  button(QStringLiteral("OK"))->click();
  // The name is filled in by now, yet its error is still listed first and the password's is added
  // after it. The order of the list shows the order in which the errors arose.
  EXPECT_EQ(fieldErrors(), (QStringList{QStringLiteral("Empty Username"), QStringLiteral("Empty Password")}))
      << "an error stays until the dialog closes";
  EXPECT_TRUE(callsFor("session_elevate_with_logon", ffi->sessionId).empty());
  // One space is the shortest text that tells an empty password from a blank one: it must pass the
  // check that refused the empty field.
  shown<QLineEdit>(QStringLiteral("cvElevatePassword"))->setText(QStringLiteral(" "));
  button(QStringLiteral("OK"))->click();
  settle();
  const auto logon = callsFor("session_elevate_with_logon", ffi->sessionId);
  ASSERT_EQ(logon.size(), 1u);
  EXPECT_EQ(logon[0]["username"], " admin ") << "sent as typed";
  EXPECT_EQ(logon[0]["password"], "***") << "a password of spaces is still a password";
  // The list holds exactly one tag, so this also proves that the request dialog has gone and the
  // waiting note has taken its place.
  EXPECT_EQ(dialogs().tags(), QStringList{sid() + QStringLiteral("-wait-uac")});

  // The waiting note: Enter and Escape do nothing, only its OK closes it.
  key(frame(), Qt::Key_Return);
  key(frame(), Qt::Key_Escape);
  EXPECT_EQ(dialogs().tags().size(), 1);
  button(QStringLiteral("OK"))->click();
  EXPECT_TRUE(dialogs().tags().isEmpty());

  // Back to asking the remote user: direct elevation, whatever the account fields hold.
  showRequestElevationDialog(ffi->sessionId, dialogs());
  settle();
  shown<QAbstractButton>(QStringLiteral("cvElevateLogon"))->click();
  shown<QLineEdit>(QStringLiteral("cvElevateUsername"))->setText(QStringLiteral("admin"));
  // The name is filled in but the password is still empty. If the account checks ran for this
  // choice, Enter would bring up an error and no call would be made.
  shown<QAbstractButton>(QStringLiteral("cvElevateAsk"))->click();
  key(frame(), Qt::Key_Return);
  settle();
  EXPECT_EQ(callsFor("session_elevate_direct", ffi->sessionId).size(), 1u);
  // Still the single call from the first half: the account typed in the second dialog was not
  // sent.
  EXPECT_EQ(callsFor("session_elevate_with_logon", ffi->sessionId).size(), 1u);
}

// The note over the account fields has a box of its own colour: its text read as white on light
// grey in the dark theme.
TEST_F(ElevationToolbarTest, TheAccountNoteReadsInEitherTheme) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    // The theme is applied before the dialog is opened, so the note is created and drawn under the
    // theme being tested.
    MyTheme::of(w->ctx).apply(mode);
    dialogs().dismissAll();
    showRequestElevationDialog(ffi->sessionId, dialogs());
    settle();
    shown<QAbstractButton>(QStringLiteral("cvElevateLogon"))->click();
    auto *tip = shown<QLabel>(QStringLiteral("cvElevateTip"));
    ASSERT_NE(tip, nullptr);
    settle(30);
    // RGB32 has no alpha channel, so the contrast and lightness below are measured on plain opaque
    // colours.
    const QImage img = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The inset of 4 pixels on each side keeps the edge of the box out of the measurement, leaving
    // the text and its ground.
    EXPECT_GT(cvtest::textContrast(img, img.rect().adjusted(4, 4, -4, -4)), 100);
    // Its box: light grey on the light theme, a grey over the dialog's dark on the dark one.
    const int ground = img.pixelColor(img.width() / 2, 3).lightness();
    if (mode == ThemeMode::dark)
      EXPECT_LT(ground, 90) << "a dark box, not a light one";
    else
      EXPECT_GT(ground, 200);
    dialogs().dismissAll();
  }
  // The loop ends in the dark theme, so the light one is put back on the window's context.
  MyTheme::of(w->ctx).apply(ThemeMode::light);
}

// The missing button and the Enter key are checked separately. For "No permission" button() gives
// null, which matches retryButton being false, and Enter must still lead back to the request
// dialog.
TEST_F(ElevationToolbarTest, ErrorBoxRetriesExceptForNoPermissionYetEnterAlwaysRetries) {
  const struct {
    const char *text;
    bool retryButton;
  } cases[] = {{"Failed", true}, {"No permission", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The pass before ends with the request dialog open. It has to go first, or the tags at the
    // end of this pass could be left over from that one.
    dialogs().dismissAll();
    settle();
    showElevationError(ffi->sessionId, QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                       QString::fromUtf8(c.text), dialogs());
    settle();
    EXPECT_TRUE(dialogs().existing(sid() + QStringLiteral("-elevation-error")));
    EXPECT_EQ(button(QStringLiteral("Retry")) != nullptr, c.retryButton);
    key(frame(), Qt::Key_Return);
    settle();
    // An exact match on the tags: the request dialog is open and the error box it came from is
    // closed.
    EXPECT_EQ(dialogs().tags(), QStringList{sid() + QStringLiteral("-request-elevation")});
  }
}

// Checks three plain functions without opening a dialog: which controls are hidden, and the
// quality and frame rate the dialog starts from.
TEST_F(ElevationToolbarTest, ImageQualityRules) {
  const struct {
    const char *name;
    bool publicServer;
    std::optional<bool> direct;
    bool below120, below122;
    bool hideFps, hideMore;
  } rules[] = {
      {"public server through a relay", true, false, false, false, true, true},
      {"public server, connection not known yet", true, std::nullopt, false, false, true, true},
      {"public server, direct, new peer", true, true, false, false, false, false},
      {"own server, relayed, new peer", false, false, false, false, false, false},
      {"peer between 1.2.0 and 1.2.2", false, true, false, true, false, true},
      {"peer older than 1.2.0", false, true, true, true, true, true},
  };
  for (const auto &r : rules) {
    const auto limits = imageQualityLimits(r.publicServer, r.direct, r.below120, r.below122);
    EXPECT_EQ(limits.hideFps, r.hideFps) << r.name;
    EXPECT_EQ(limits.hideMore, r.hideMore) << r.name;
  }
  const struct {
    std::optional<QList<int>> stored;
    bool extended;
    // An unusable value gives 50 and is not moved to the nearest limit: 9 and 2001 both become 50.
    // The value 150 is taken only when the extended range is allowed. For {10, 99} the first entry
    // counts, and 10 itself is accepted.
    int initial;
  } qualities[] = {{std::nullopt, false, 50}, {QList<int>{}, true, 50}, {QList<int>{150}, false, 50},
                   {QList<int>{150}, true, 150},   {QList<int>{9}, true, 50},   {QList<int>{2001}, true, 50},
                   {QList<int>{10, 99}, false, 10}};
  for (const auto &q : qualities) EXPECT_EQ(initialImageQuality(q.stored, q.extended), q.initial);
  const struct {
    std::optional<QString> stored;
    // Text that is not a number, or lies outside the limits, gives 30. So 4 becomes 30, not 5,
    // while 5 itself is kept; 121 becomes 30, not the upper limit.
    int fps;
  } rates[] = {{std::nullopt, 30}, {QStringLiteral("x"), 30}, {QStringLiteral("4"), 30}, {QStringLiteral("121"), 30},
               {QStringLiteral("60"), 60}, {QStringLiteral("5"), 5}};
  for (const auto &f : rates) EXPECT_EQ(initialFps(f.stored), f.fps) << f.stored.value_or(QStringLiteral("none")).toStdString();
}

TEST_F(ElevationToolbarTest, ChangingOnlyTheFrameRateAlsoSendsTheInitialQualityOnce) {
  // The answers are scripted before the dialog opens, because it asks for them while opening. The
  // quality of 70 is unlike the default of 50, so the call checked later can be traced to this
  // stored value.
  core().script("main_is_using_public_server", {{"value", false}});
  core().script("session_get_custom_image_quality", {{"value", json::array({70})}});
  ffi->ffiModel()->peerInfo()->version = QStringLiteral("1.3.0");
  customImageQualityDialog(ffi->sessionId, ffi->id, ffi);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QSlider>(QStringLiteral("cvFpsSlider")) != nullptr; }))
      << "a peer of unknown version on an own server gets the frame-rate control";
  auto *control = shown<CustomImageQualityWidget>(QStringLiteral("cvCustomImageQuality"));
  ASSERT_NE(control, nullptr);
  // With a delay of 100 ms, key presses sent back to back are meant to fall into one debounce
  // window and be sent as one call.
  control->fpsDebouncer().setDelay(std::chrono::milliseconds(100));
  QSlider *fpsSlider = shown<QSlider>(QStringLiteral("cvFpsSlider"));
  // 30 to 45 in three moves: one call with the last value.
  for (int i = 0; i < 3; ++i) QTest::keyClick(fpsSlider, Qt::Key_Right);
  // The result of the wait is ignored because the sizes asserted below decide. The settle after it
  // gives a surplus call time to arrive, so that a size of 1 really means one call.
  cvtest::waitUntil([&] { return !callsFor("session_set_custom_image_quality", ffi->sessionId).empty(); }, 30000);
  settle(100);
  auto fps = callsFor("session_set_custom_fps", ffi->sessionId);
  auto quality = callsFor("session_set_custom_image_quality", ffi->sessionId);
  ASSERT_EQ(fps.size(), 1u);
  EXPECT_EQ(fps[0]["fps"], 45);
  ASSERT_EQ(quality.size(), 1u);
  // The quality slider was not touched: 70 is the scripted value, sent along with the first change
  // of the frame rate.
  EXPECT_EQ(quality[0]["value"], 70);
  // One press of the key is a step of 5, so this goes from 45 to 50. The log is not cleared, so
  // the second frame-rate call brings the count to 2 while the quality count must stay at 1.
  QTest::keyClick(fpsSlider, Qt::Key_Right);
  cvtest::waitUntil([&] { return callsFor("session_set_custom_fps", ffi->sessionId).size() == 2; }, 30000);
  settle(100);
  EXPECT_EQ(callsFor("session_set_custom_fps", ffi->sessionId).back()["fps"], 50);
  EXPECT_EQ(callsFor("session_set_custom_image_quality", ffi->sessionId).size(), 1u) << "later changes send only themselves";
  shown<QPushButton>(QStringLiteral("cvCustomQualityClose"))->click();
  settle(100);
  EXPECT_TRUE(dialogs().tags().isEmpty());
}

// The dialog took the sliders' own small width: its title wrapped onto two lines and the "More" box
// and the sliders were squeezed.
TEST_F(ElevationToolbarTest, TheCustomImageQualityDialogIsWideEnoughForItsTitleAndControls) {
  core().script("main_is_using_public_server", {{"value", false}});
  ffi->ffiModel()->peerInfo()->version = QStringLiteral("1.3.0");
  customImageQualityDialog(ffi->sessionId, ffi->id, ffi);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QCheckBox>(QStringLiteral("cvQualityMore")) != nullptr; }));
  settle(50);
  QLabel *title = nullptr;
  // The title is picked out by its text among the labels of the frame, so a changed title fails
  // the null check below and not the measurements.
  for (QLabel *l : frame()->findChildren<QLabel *>())
    if (l->text() == QLatin1String("Custom Image Quality")) title = l;
  ASSERT_NE(title, nullptr);
  const QFontMetrics fm(title->font());
  EXPECT_GE(title->width(), fm.horizontalAdvance(title->text())) << "the title stays on one line";
  // A title wrapped onto two lines would need at least two line spacings in height, so anything
  // less proves a single line.
  EXPECT_LT(title->height(), 2 * fm.lineSpacing());
  auto *control = shown<CustomImageQualityWidget>(QStringLiteral("cvCustomImageQuality"));
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->width(), kCustomQualityContentWidth);
  auto *more = shown<QCheckBox>(QStringLiteral("cvQualityMore"));
  EXPECT_GE(more->width(), more->sizeHint().width());
  for (const char *name : {"cvQualitySlider", "cvFpsSlider"})
    EXPECT_GE(shown<QSlider>(QString::fromLatin1(name))->width(), 200) << name;
  // The sliders keep their length while the value beside them grows.
  auto *slider = shown<QSlider>(QStringLiteral("cvQualitySlider"));
  // Measured before "More" is ticked, as the length to compare with once the value text has
  // changed.
  const int length = slider->width();
  more->click();
  // The maximum is read after "More" is ticked, so the slider goes to the largest value it then
  // allows.
  slider->setValue(slider->maximum());
  settle(50);
  EXPECT_EQ(slider->width(), length);
  more->click();
  settle(50);
  // It opens on the quality: the arrow keys move it without a Tab first.
  EXPECT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == control->qualitySlider(); }));
  shown<QPushButton>(QStringLiteral("cvCustomQualityClose"))->click();
  settle(100);
}

// The number is what a user changes: it takes the keyboard with its text selected, so a speed
// typed as the dialog opens replaces the old one. Nothing had the focus and the typing was lost.
TEST_F(ElevationToolbarTest, ATrackpadSpeedTypedRightAwayReplacesTheOldOne) {
  core().clearCalls();
  trackpadSpeedDialog(ffi->sessionId, ffi);
  QLineEdit *text = nullptr;
  // The predicate assigns text as a side effect, so the pointer is ready for use as soon as the
  // wait succeeds.
  ASSERT_TRUE(cvtest::waitUntil([&] { return (text = shown<QLineEdit>(QStringLiteral("cvTrackpadText"))) != nullptr; }));
  cvtest::waitUntil([text] { return QApplication::focusWidget() == text; }, 30000);
  QWidget *focus = QApplication::focusWidget();
  ASSERT_EQ(focus, text);
  // The new speed must differ from the current one, since an unchanged value closes the dialog
  // without a call. With a current speed of 250 the test types 260, otherwise 250.
  const int speed = ffi->inputModel()->trackpadSpeed == 250 ? 260 : 250;
  // The text is not selected by the test here: the digits replace the old number only if the
  // dialog selected it on opening. Otherwise they would be added to it and the next check would
  // fail.
  QTest::keyClicks(focus, QString::number(speed));
  EXPECT_EQ(text->text(), QString::number(speed));
  EXPECT_EQ(shown<QSlider>(QStringLiteral("cvTrackpadSlider"))->value(), speed) << "the slider follows the number";
  key(focus, Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_set_trackpad_speed", ffi->sessionId).empty(); }, 30000));
  EXPECT_EQ(callsFor("session_set_trackpad_speed", ffi->sessionId)[0]["value"], speed);
}

TEST_F(ElevationToolbarTest, TrackpadSpeedRefusesOutOfRangeAndAnUnchangedValueClosesWithoutACall) {
  const int initial = ffi->inputModel()->trackpadSpeed;
  const struct {
    QString text;
    bool closes;
    // The limits are 10 and 1000, both included: 9 and 1001 keep the dialog open, 10 and 1000 are
    // saved. The row with the initial speed stands before the rows that save, while that speed is
    // still the current one.
    bool saved;
  } cases[] = {{QStringLiteral("9"), false, false},   {QStringLiteral("1001"), false, false},
               {QStringLiteral("abc"), false, false}, {QString::number(initial), true, false},
               {QStringLiteral("10"), true, true},    {QStringLiteral("1000"), true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // A refused value leaves its dialog open, so each pass removes what the last one left before
    // opening its own.
    dialogs().dismissAll();
    core().clearCalls();
    trackpadSpeedDialog(ffi->sessionId, ffi);
    settle();
    auto *text = shown<QLineEdit>(QStringLiteral("cvTrackpadText"));
    ASSERT_NE(text, nullptr);
    text->selectAll();
    QTest::keyClicks(text, c.text);
    button(QStringLiteral("OK"))->click();
    settle(100);
    EXPECT_EQ(dialogs().tags().isEmpty(), c.closes);
    EXPECT_EQ(callsFor("session_set_trackpad_speed", ffi->sessionId).size(), c.saved ? 1u : 0u);
  }
  // OK saves what the control reported last: the slider moved after typing wins.
  dialogs().dismissAll();
  core().clearCalls();
  trackpadSpeedDialog(ffi->sessionId, ffi);
  settle();
  auto *text = shown<QLineEdit>(QStringLiteral("cvTrackpadText"));
  text->selectAll();
  QTest::keyClicks(text, QStringLiteral("300"));
  shown<QSlider>(QStringLiteral("cvTrackpadSlider"))->setValue(250);
  button(QStringLiteral("OK"))->click();
  settle(100);
  const auto saved = callsFor("session_set_trackpad_speed", ffi->sessionId);
  // One call only: the typed 300 was replaced by the slider's 250 and not sent before it.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["value"], 250);
}

TEST_F(ElevationToolbarTest, OsPasswordNeverShowsTheStoredOneAndKeepsItUntilSomethingIsTyped) {
  struct Case {
    const char *name;
    const char *typed;  // null: the field is left untouched
    bool login;
    const char *stored;   // what the option holds afterwards
    bool typedIntoPeer;   // session_input_os_password called
  } cases[] = {
      {"untouched keeps the stored one and types it", nullptr, true, "stored-secret", true},
      {"untouched without login only keeps it", nullptr, false, "stored-secret", false},
      {"typed text replaces it, trimmed", "  new  ", true, "new", true},
      {"an emptied field stores the empty password and types nothing", "", true, "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dialogs().dismissAll();
    core().clearCalls();
    int callbacks = 0;
    showSetOSPassword(ffi->sessionId, c.login, dialogs(), QStringLiteral("stored-secret"), [&] { ++callbacks; });
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvOsPasswordField")) != nullptr; }));
    auto *field = shown<QLineEdit>(QStringLiteral("cvOsPasswordField"));
    EXPECT_TRUE(field->text().isEmpty()) << "the stored password is never in the field";
    EXPECT_FALSE(field->placeholderText().isEmpty()) << "an empty field says one is stored";
    // The search for the eye starts two levels above the field, so it depends on how the field is
    // nested in its row.
    auto *eye = field->parentWidget()->parentWidget()->findChild<QAbstractButton *>(QStringLiteral("cvPasswordEye"));
    eye->click();
    EXPECT_TRUE(field->text().isEmpty()) << "the eye shows only what was typed";
    if (c.typed) {
      // Typing and clearing a letter makes the field count as edited even when c.typed is empty,
      // because keyClicks with an empty text sends no keys. Without this step the last row would
      // be the same as an untouched field.
      QTest::keyClicks(field, QStringLiteral("x"));
      field->clear();
      QTest::keyClicks(field, QString::fromUtf8(c.typed));
    }
    button(QStringLiteral("OK"))->click();
    settle(50);
    EXPECT_EQ(callbacks, 1);
    const auto options = callsFor("session_peer_option", ffi->sessionId);
    // OK sets two peer options, and the password must be the first of them.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0]["name"], "os-password");
    // The log masks a password that is not empty, so "stored-secret" and "new" both appear as
    // "***", while the emptied field appears as an empty text.
    EXPECT_EQ(options[0]["value"], *c.stored ? "***" : "") << "secret in the log of calls";
    EXPECT_EQ(callsFor("session_input_os_password", ffi->sessionId).size(), c.typedIntoPeer ? 1u : 0u);
  }
}

// The placeholder that says a password is stored was cut ("A password is sto…"): the field is
// as wide as its placeholder in both themes.
TEST_F(ElevationToolbarTest, TheOsPasswordPlaceholderIsShownWhole) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(w->ctx).apply(mode);
    dialogs().dismissAll();
    showSetOSPassword(ffi->sessionId, false, dialogs(), QStringLiteral("stored-secret"), [] {});
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvOsPasswordField")) != nullptr; }));
    auto *field = shown<QLineEdit>(QStringLiteral("cvOsPasswordField"));
    settle(30);
    const QString placeholder = field->placeholderText();
    ASSERT_FALSE(placeholder.isEmpty());
    // The one pixel of slack allows for rounding between the two ways of measuring.
    EXPECT_GE(cvtest::shownTextWidth(field, placeholder), QFontMetrics(field->font()).horizontalAdvance(placeholder) - 1);
    dialogs().dismissAll();
  }
  MyTheme::of(w->ctx).apply(ThemeMode::light);
}

TEST_F(ElevationToolbarTest, RestartAsksWithThePeerIdAndOnlyOkRestarts) {
  for (const char *how : {"escape", "cancel", "ok"}) {
    SCOPED_TRACE(how);
    core().clearCalls();
    // User and host names are empty on purpose: the text must then still end in "@(123456789) ?",
    // with nothing standing before the "@" or between it and the bracket.
    showRestartRemoteDevice(QString(), QString(), QStringLiteral("123456789"), ffi->sessionId, dialogs());
    settle();
    bool peerShown = false;
    for (auto *l : host()->findChildren<QLabel *>())
      if (l->text().endsWith(QStringLiteral("@(123456789) ?"))) peerShown = true;
    EXPECT_TRUE(peerShown) << "the peer id even without user and host names";
    if (QLatin1String(how) == QLatin1String("escape")) key(frame(), Qt::Key_Escape);
    if (QLatin1String(how) == QLatin1String("cancel")) button(QStringLiteral("Cancel"))->click();
    if (QLatin1String(how) == QLatin1String("ok")) button(QStringLiteral("OK"))->click();
    settle(50);
    // The log is cleared in each pass, so the expected counts are 0 for Escape, 0 for Cancel and 1
    // for OK.
    EXPECT_EQ(callsFor("session_restart_remote_device", ffi->sessionId).size(),
              QLatin1String(how) == QLatin1String("ok") ? 1u : 0u);
  }
}

TEST_F(ElevationToolbarTest, TheToolbarMenusOpenTheseDialogsOnceTheWindowInstallsThem) {
  // Before: the toolbar's requests are only logged and nothing is shown.
  SessionToolbarDialogs::of(w->ctx).showRestartRemoteDevice(ffi, QStringLiteral("123456789"));
  settle();
  EXPECT_EQ(frame(), nullptr);

  // Installing changes what the context's toolbar requests do from here on, so the check without
  // it has to come first.
  installSessionToolbarDialogs(w->ctx);
  SessionToolbarDialogs::of(w->ctx).showRestartRemoteDevice(ffi, QStringLiteral("123456789"));
  settle();
  ASSERT_NE(frame(), nullptr);
  button(QStringLiteral("OK"))->click();
  settle(50);
  // The log covers the whole test, so exactly one call also shows that the request made before the
  // installation had no late effect.
  EXPECT_EQ(callsFor("session_restart_remote_device", ffi->sessionId).size(), 1u);

  // The Display menu's "Custom" image quality opens its dialog through the same installation.
  CustomImageQualityDialogSeam::openFor(w->ctx, ffi->sessionId, QStringLiteral("123456789"), ffi);
  settle();
  EXPECT_NE(frame(), nullptr);
  EXPECT_FALSE(host()->findChildren<CustomImageQualityWidget *>().isEmpty());
}

}  // namespace
