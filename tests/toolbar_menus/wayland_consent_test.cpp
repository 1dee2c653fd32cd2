// Consent before typing on a Wayland peer: the decision, the dialog's steps and the reset.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPromise>
#include <QPushButton>
#include <QTest>

#include "common/widgets/toolbar_controls.h"
#include "common/widgets/wayland_keyboard_dialog.h"
#include "common/launch_url.h"
#include "common/my_theme.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/overlay_session_prompts.h"
#include "drawn_colors.h"
#include "models/wayland_keyboard_consent.h"
#include "toolbar_fixture.h"

using namespace toolbartest;

namespace {

// Checks that typing the clipboard on a Wayland peer waits for the user's consent. Two plain tests
// take the decision and the help link on their own; the fixture's tests start from a shown session
// window whose peer has no stored consent. They send the clipboard or open the dialog directly,
// press its buttons, then read the calls that reached the core. Consent is held in two places, a
// stored peer option and a mark for the current connection, so the tests look at both.
const QString kWaylandPeer = QStringLiteral("wayland-peer");

class WaylandConsentTest : public ToolbarSessionTest {
 protected:
  WaylandConsentTest() : ToolbarSessionTest(kWaylandPeer) {}
  void SetUp() override {
    ToolbarSessionTest::SetUp();
    // The dialog shows in the window's own overlay.
    w->widget->show();
    // The last argument makes it a Wayland peer; the test of a peer without Wayland passes false
    // there.
    setPeer(QStringLiteral("Linux"), QStringLiteral("1.3.0"), false, true);
    // Overwrites any consent left by an earlier test. "Y" is the value that counts as consent.
    sim({{"cmd", "set_option"}, {"store", "peer"}, {"peer", kWaylandPeer.toStdString()}, {"key", "allow-wayland-keyboard"},
         {"value", ""}});
  }
  QString sidText() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
  // Asks the core's store rather than the dialog. A missing key and an empty one both read as "".
  std::string storedConsent() {
    return sim({{"cmd", "options"}, {"peer", kWaylandPeer.toStdString()}})["peer"].value("allow-wayland-keyboard", "");
  }
  // Carries out pending deletions first, so a closed dialog that only awaits its deletion is not
  // found. Look it up again after events have run instead of keeping the pointer.
  QWidget *dialog() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w->widget->findChild<QWidget *>(QStringLiteral("cvWaylandKeyboardDialog"));
  }
};

}  // namespace

TEST(WaylandConsentDecision, OnlyAWaylandPeerWithoutConsentIsAsked) {
  cv::WindowContext ctx(7);
  struct Case {
    bool wayland, allowed, suppressed, ask;
  };
  // In the fourth row the peer has no stored consent, but its connection is already marked, so it
  // is not asked. Only the third row asks.
  const std::vector<Case> cases{{false, false, false, false}, {true, true, false, false}, {true, false, false, true},
                                {true, false, true, false},   {false, false, true, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.wayland << c.allowed << c.suppressed);
    // All rows share one context and one connection id, so a mark set by one row would otherwise
    // reach the next.
    WaylandKeyboardSuppression::of(ctx).ids.clear();
    if (c.suppressed) setWaylandKeyboardPromptSuppressedForConnection(ctx, QStringLiteral("s1"));
    EXPECT_EQ(shouldShowWaylandKeyboardPrompt(ctx, c.allowed, QStringLiteral("s1"), c.wayland), c.ask);
  }
}

TEST(WaylandConsentDecision, TheHelpLinkOpensOnlyAbsoluteWebAddresses) {
  QStringList opened;
  // Stands in for the browser: it records the address and reports success, so a false result below
  // comes from the address check.
  const auto opener = [&](const QString &u) {
    opened << u;
    return true;
  };
  for (const char *bad : {"javascript:alert(1)", "file:///etc/passwd", "/relative/path", "ftp://example.org/x", ""})
    EXPECT_FALSE(openWaylandKeyboardIssueUrl(QString::fromLatin1(bad), opener)) << bad;
  // The refused addresses must not even reach the opener; the false results alone would not show
  // that.
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(openWaylandKeyboardIssueUrl(QStringLiteral("https://example.org/help"), opener));
  EXPECT_TRUE(isWebUrl(waylandKeyboardIssueUrl()));
}

TEST_F(WaylandConsentTest, CancelSendsNothingAndOkWithRememberStoresTheConsent) {
  QGuiApplication::clipboard()->setText(QStringLiteral("typed on wayland"));
  // This returns with the question still unanswered, so the dialog is waited for and the typing is
  // checked after a button is pressed.
  run(sendClipboardKeystrokes(ffi, kWaylandPeer));
  ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() != nullptr; }));
  QTest::mouseClick(dialog()->findChild<QPushButton *>(QStringLiteral("cvWaylandCancel")), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() == nullptr; }));
  EXPECT_TRUE(callsFor("session_input_string", ffi->sessionId).empty());

  run(sendClipboardKeystrokes(ffi, kWaylandPeer));
  ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() != nullptr; }));
  dialog()->findChild<QCheckBox *>(QStringLiteral("cvWaylandRemember"))->click();
  // The box is found anew on each try, so the wait does not lean on a pointer from before the
  // click.
  ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() && dialog()->findChild<QCheckBox *>(QStringLiteral("cvWaylandRemember"))->isChecked(); }));
  QTest::mouseClick(dialog()->findChild<QPushButton *>(QStringLiteral("cvWaylandOk")), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() == nullptr; }));
  // The count covers the whole test: none from the cancelled round, one from this OK.
  EXPECT_EQ(callsFor("session_input_string", ffi->sessionId).size(), 1u);
  EXPECT_EQ(storedConsent(), "Y");
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(w->ctx, sidText()));

  // The reset clears both, and the next use asks again.
  run(resetWaylandKeyboardConsent(w->ctx, kWaylandPeer, sidText()));
  // Any value but "Y" will do, so the reset may remove the option or blank it.
  EXPECT_NE(storedConsent(), "Y");
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(w->ctx, sidText()));
  run(sendClipboardKeystrokes(ffi, kWaylandPeer));
  EXPECT_TRUE(cvtest::waitUntil([&] { return dialog() != nullptr; }));
  // Still the one call from before: asking again has typed nothing yet.
  EXPECT_EQ(callsFor("session_input_string", ffi->sessionId).size(), 1u);
}

TEST_F(WaylandConsentTest, AFailingActionKeepsTheDialogOpenAndASecondOkWhileBusyDoesNothing) {
  int runs = 0;
  bool fail = true;
  // Holds the second run of the action open until the test finishes it, which keeps the dialog
  // busy for as long as the checks need.
  auto gate = std::make_shared<QPromise<void>>();
  gate->start();
  // The action reads the flag on each run, so the same dialog first meets a failure and then a
  // slow success. It captures the test's locals by reference, so the dialog must be closed before
  // the test ends.
  auto consent = showWaylandKeyboardInputWarningDialog(ffi, kWaylandPeer, [&]() -> QCoro::Task<> {
    ++runs;
    if (fail) throw std::runtime_error("typing failed");
    co_await gate->future();
  });
  ASSERT_TRUE(consent);
  run(consent->enableAndContinue());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(consent->closed());
  EXPECT_FALSE(consent->busy());
  // The connection is marked only once the action has succeeded; a failure leaves the question
  // open for another try.
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(w->ctx, sidText()));

  fail = false;
  // Not passed to run(), which would wait for a gate that is finished only further down. The task
  // goes as far as the gate at once, so the dialog is busy on the next line.
  consent->enableAndContinue();
  ASSERT_TRUE(consent->busy());
  consent->enableAndContinue();  // a second OK while the first runs
  consent->cancel();             // and Cancel: both ignored while busy
  // One failed run and one waiting run; a third would mean the second OK got through.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(consent->closed());
  gate->finish();
  ASSERT_TRUE(cvtest::waitUntil([&] { return consent->closed(); }));
  EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(w->ctx, sidText()));
  EXPECT_EQ(storedConsent(), "");  // no remember: nothing stored
  EXPECT_TRUE(cvtest::waitUntil([&] { return dialog() == nullptr; }));
}

TEST_F(WaylandConsentTest, APeerWithoutWaylandOrWithConsentIsTypedOnAtOnce) {
  QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
  // The stored consent is still empty here, so only the missing Wayland flag can explain that
  // nothing is asked.
  setPeer(QStringLiteral("Linux"), QStringLiteral("1.3.0"), false, false);
  run(sendClipboardKeystrokes(ffi, kWaylandPeer));
  setPeer(QStringLiteral("Linux"), QStringLiteral("1.3.0"), false, true);
  sim({{"cmd", "set_option"}, {"store", "peer"}, {"peer", kWaylandPeer.toStdString()}, {"key", "allow-wayland-keyboard"},
       {"value", "Y"}});
  run(sendClipboardKeystrokes(ffi, kWaylandPeer));
  EXPECT_EQ(callsFor("session_input_string", ffi->sessionId).size(), 2u);
  EXPECT_EQ(dialog(), nullptr);
}

// The consent and the keyboard-type chooser were drawn straight over the picture, with no panel:
// both sit on the theme's dialog panel, in either theme.
TEST_F(WaylandConsentTest, TheConsentAndTheKeyboardTypeChooserSitOnAPanel) {
  QGuiApplication::clipboard()->setText(QStringLiteral("on a panel"));
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(w->ctx).apply(mode);
    // The expected colour comes from the theme itself, so a change of palette needs no change
    // here.
    const QColor panel = (mode == ThemeMode::dark ? MyTheme::darkTheme() : MyTheme::lightTheme()).palette.color(QPalette::Window);
    // The strip along the top of a dialog, above its title: the panel's own colour.
    const auto panelColor = [&](QWidget *frame) {
      const QRect r = cvtest::rectIn(w->widget.get(), frame);
      // For a frame 400 wide the strip is 352 by 12, starting 24 in and 4 down, clear of the side
      // edges.
      return cvtest::dominantColor(cvtest::drawn(w->widget.get()), QRect(r.left() + 24, r.top() + 4, r.width() - 48, 12));
    };
    run(sendClipboardKeystrokes(ffi, kWaylandPeer));
    ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() != nullptr && dialog()->isVisible(); }));
    EXPECT_EQ(panelColor(dialog()), panel) << "the consent";
    QTest::mouseClick(dialog()->findChild<QPushButton *>(QStringLiteral("cvWaylandCancel")), Qt::LeftButton);
    // Cancel leaves no consent behind, so the dark round is asked again.
    ASSERT_TRUE(cvtest::waitUntil([&] { return dialog() == nullptr; }));

    showKBLayoutTypeChooser(w->ctx, QStringLiteral("Linux"), sessionDialogs(*ffi));
    QWidget *chooser = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      chooser = w->widget->findChild<QWidget *>(QStringLiteral("cvKBLayoutTypeDialog"));
      return chooser && chooser->isVisible();
    }));
    EXPECT_EQ(panelColor(chooser), panel) << "the keyboard-type chooser";
    QTest::mouseClick(chooser->findChild<QPushButton *>(QStringLiteral("cvKBChooserClose")), Qt::LeftButton);
    // The chooser must be gone before the next theme, or the next round could find and measure the
    // old one.
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return w->widget->findChild<QWidget *>(QStringLiteral("cvKBLayoutTypeDialog")) == nullptr;
    }));
  }
  // Puts the light theme back after the dark round.
  MyTheme::of(w->ctx).apply(ThemeMode::light);
}

