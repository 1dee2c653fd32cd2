// Typed message boxes: the type table, the buttons they get, what OK does, count-down buttons and
// links.
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include "common/close_connection.h"
#include "common/launch_url.h"
#include "common/my_theme.h"
#include "common/widgets/count_down_button.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "overlay_host.h"
#include "shell_fixture.h"

namespace {

// Turns message box type strings into icons, buttons and key behaviour and checks each result. The
// style lookup is first tested alone through msgBoxStyle; the fixture tests then go through
// show(), which calls msgBox, and find the box again as the top entry of the window's overlay
// host. Effects are read from the manager's open tags, a fake tab closer in the context registry
// and the calls recorded by the test core. A later show() replaces the box before it, so box() has
// to be asked again after each one.
struct StyleCase {
  const char *type;
  MsgBoxIcon icon;
  QRgb color;
  bool ok, cancel, close, okClosesTab;
};

// The parts of a type string combine: "custom-error-nook-nocancel-hasclose" gives the cancel icon
// in red, no OK, no Cancel, but Close. In these rows okClosesTab is false exactly where the type
// starts with "custom".
TEST(MsgBoxStyle, TypeTable) {
  const QRgb blue = 0xFF2C8CFF, red = 0xFFE04F5F, green = 0xFF32BEA6;
  const StyleCase cases[] = {
      {"custom-nocancel", MsgBoxIcon::none, blue, true, false, false, false},
      {"custom-nocancel-info", MsgBoxIcon::info, blue, true, false, false, false},
      {"custom-nocancel-nook-hasclose", MsgBoxIcon::none, blue, false, false, true, false},
      {"custom-nook-nocancel-hasclose-info", MsgBoxIcon::info, blue, false, false, true, false},
      {"custom-nook-nocancel-hasclose-error", MsgBoxIcon::cancel, red, false, false, true, false},
      {"custom-error-nook-nocancel-hasclose", MsgBoxIcon::cancel, red, false, false, true, false},
      {"nocancel-error", MsgBoxIcon::cancel, red, true, false, false, true},
      {"info", MsgBoxIcon::info, blue, true, true, false, true},
      {"success", MsgBoxIcon::check, green, false, true, false, true},
      {"connecting", MsgBoxIcon::none, blue, false, true, false, true},
      {"error", MsgBoxIcon::cancel, red, true, false, false, true},
      {"custom-error", MsgBoxIcon::cancel, red, true, false, false, false},
      {"re-input-password", MsgBoxIcon::cancel, red, true, true, false, true},
      {"input-password", MsgBoxIcon::none, blue, true, true, false, true},
      {"wait-remote-accept-nook", MsgBoxIcon::hourglass, blue, false, true, false, true},
      {"wait-uac", MsgBoxIcon::hourglass, blue, true, true, false, true},
      {"on-uac", MsgBoxIcon::admin, blue, true, true, false, true},
      {"on-foreground-elevated", MsgBoxIcon::admin, blue, true, true, false, true},
      {"restarting", MsgBoxIcon::none, blue, true, false, false, true},
      {"success-info", MsgBoxIcon::info, green, true, true, false, true},  // info wins over check
      {"no-such-type", MsgBoxIcon::none, blue, true, true, false, true},
  };
  for (const auto &c : cases) {
    const MsgBoxStyle s = msgBoxStyle(QString::fromUtf8(c.type));
    EXPECT_FALSE(s.insecureConnection) << c.type;
    EXPECT_EQ(s.icon, c.icon) << c.type;
    // The colour counts only when there is an icon, so the blue in rows such as "connecting" is a
    // filler that is not compared.
    if (c.icon != MsgBoxIcon::none) {
      EXPECT_EQ(s.iconColor, c.color) << c.type;
    }
    EXPECT_EQ(s.hasOk, c.ok) << c.type;
    EXPECT_EQ(s.hasCancel, c.cancel) << c.type;
    EXPECT_EQ(s.hasClose, c.close) << c.type;
    EXPECT_EQ(s.okClosesTab, c.okClosesTab) << c.type;
  }
  // Kept out of the table because just the flag matters here, while the loop demands that it is
  // false for each row.
  EXPECT_TRUE(msgBoxStyle(QStringLiteral("insecure-connection-error")).insecureConnection);
}

// The window's tabs as the message boxes see them.
struct FakeTabs : SessionTabCloser {
  // One entry per closeBy call, in call order. An empty optional stands for the selected tab, so
  // the size alone tells whether OK closed something.
  std::vector<std::optional<QString>> closed;
  // Tests flip this between boxes; it is read through isPortForwardWindow, where true keeps OK
  // from closing the tab.
  bool portForward = false;
  void closeBy(const std::optional<QString> &key) override { closed.push_back(key); }
  bool isPortForwardWindow() const override { return portForward; }
};

// Records the addresses handed to the system browser.
class UrlSink : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  // Has to be a slot: QDesktopServices calls its handler by name through the meta-object. That is
  // also why the class carries Q_OBJECT and the .moc is included at the end of this source.
  void open(const QUrl &url) { opened << url; }
};

class MsgBoxTest : public cvtest::ShellTest {
 protected:
  // The base class goes first because the manager is built on its context. The fake tabs are
  // registered under the SessionTabCloser interface, so a box's OK reaches them instead of real
  // tabs.
  void SetUp() override {
    ShellTest::SetUp();
    manager = std::make_unique<OverlayDialogManager>(ctx);
    tabs = std::make_shared<FakeTabs>();
    ctx.registry().put<SessionTabCloser>(tabs);
  }
  // Runs in reverse: the manager goes while the context it was built on is still up, and the fake
  // is unregistered before the base class takes the context down.
  void TearDown() override {
    manager.reset();
    ctx.registry().remove<SessionTabCloser>();
    ShellTest::TearDown();
  }
  // The newest dialog is the last entry. Null means that nothing is open or that the top entry
  // holds no CustomAlertDialog, such as a plain widget shown through the manager.
  CustomAlertDialog *box() {
    auto entries = cv::OverlayHost::of(window.get())->entries();
    return entries.isEmpty() ? nullptr : entries.last()->findChild<CustomAlertDialog *>();
  }
  // Sorted by x() because findChildren follows the object tree, not the screen. x() is relative to
  // the parent, so the order has meaning for buttons that share one row. With no box the list is
  // empty.
  QStringList buttonTexts() {
    QStringList out;
    CustomAlertDialog *d = box();
    if (!d) return out;
    // Buttons in the order they stand, left to right.
    auto buttons = d->findChildren<QPushButton *>();
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    for (auto *b : buttons) out << b->text();
    return out;
  }
  // The defaults let a test name just the type. Title, text and link also become part of the box's
  // tag, so changing a default here changes the tag that ButtonsAndIconPerType expects.
  void show(const char *type, const char *title = "Title", const char *text = "Text", const char *link = "",
            MsgBoxOptions options = {}) {
    msgBox(session, QString::fromUtf8(type), QString::fromUtf8(title), QString::fromUtf8(text),
           QString::fromUtf8(link), *manager, options);
  }

  // New for each test, since the fixture is constructed anew. It begins the box's tag and is the
  // id the reconnect callback must get back.
  QUuid session = QUuid::createUuid();
  std::unique_ptr<OverlayDialogManager> manager;
  std::shared_ptr<FakeTabs> tabs;
};

TEST_F(MsgBoxTest, ButtonsAndIconPerType) {
  struct Case {
    const char *type;
    const char *link;
    QStringList buttons;
    const char *icon;
  };
  const Case cases[] = {
      {"success", "", {QStringLiteral("Cancel")}, "check"},
      {"connecting", "", {QStringLiteral("Cancel")}, ""},
      {"error", "", {QStringLiteral("OK")}, "cancel"},
      {"info", "", {QStringLiteral("Cancel"), QStringLiteral("OK")}, "info"},
      {"wait-remote-accept-nook", "", {QStringLiteral("Cancel")}, "hourglass"},
      {"custom-nook-nocancel-hasclose-info", "", {QStringLiteral("Close")}, "info"},
      {"input-password", "https://example.com/help",
       {QStringLiteral("JumpLink"), QStringLiteral("Cancel"), QStringLiteral("OK")}, ""},
  };
  // Nothing is dismissed between the cases: each show() has to clear the box before it, which is
  // why exactly one tag is expected every time round.
  for (const auto &c : cases) {
    show(c.type, "Title", "Text", c.link);
    ASSERT_NE(box(), nullptr) << c.type;
    EXPECT_EQ(buttonTexts(), c.buttons) << c.type;
    auto *icon = box()->findChild<QLabel *>(QStringLiteral("cvMsgBoxIcon"));
    // A type without an icon may have no icon label at all; that reads as an empty string and
    // matches the empty name in the table.
    EXPECT_EQ(icon ? icon->property("cvIcon").toString() : QString(), QString::fromUtf8(c.icon)) << c.type;
    // The tag is session, type, title, text and link joined by dashes. An empty link still leaves
    // its dash, so "info" ends in "-info-Title-Text-".
    const QString tag = session.toString(QUuid::WithoutBraces) + QLatin1Char('-') + QString::fromUtf8(c.type) +
                        QStringLiteral("-Title-Text-") + QString::fromUtf8(c.link);
    EXPECT_EQ(manager->tags(), QStringList{tag}) << c.type;
  }
}

TEST_F(MsgBoxTest, ASecondBoxReplacesTheFirstAndTakesOtherDialogsWithIt) {
  // A plain widget under a tag of its own, not a message box, to show that opening a box dismisses
  // unrelated dialogs too.
  auto other = manager->show([](auto, auto, auto) -> QWidget * { return new QWidget; }, {QStringLiteral("other")});
  show("error", "First");
  show("info", "Second");
  EXPECT_TRUE(other.isFinished());
  ASSERT_EQ(manager->tags().size(), 1);
  EXPECT_TRUE(manager->tags().first().contains(QStringLiteral("-info-Second-")));
  EXPECT_EQ(cv::OverlayHost::of(window.get())->entries().size(), 1);
}

TEST_F(MsgBoxTest, OkClosesTheTabUnlessCustomOrInAPortForwardWindow) {
  show("error");
  QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("cvMsgBoxOk")), Qt::LeftButton);
  ASSERT_EQ(tabs->closed.size(), 1u);
  EXPECT_FALSE(tabs->closed[0].has_value());  // the selected tab
  EXPECT_TRUE(manager->tags().isEmpty());

  show("custom-error");
  QTest::keyClick(box(), Qt::Key_Return);  // Enter submits like OK
  // The count stays at 1 from the first box: a custom type closes its box but leaves the tab
  // alone.
  EXPECT_EQ(tabs->closed.size(), 1u);
  EXPECT_TRUE(manager->tags().isEmpty());

  tabs->portForward = true;
  show("error");
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_EQ(tabs->closed.size(), 1u);

  int submitted = 0;
  MsgBoxOptions options;
  options.onSubmit = [&] { ++submitted; };
  // Set back to false so that the submit callback alone can be what keeps the tab open; "error"
  // would otherwise close it, as the first box did.
  tabs->portForward = false;
  show("error", "T", "X", "", options);
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(tabs->closed.size(), 1u);
}

// The keys follow the buttons: "success" has no OK, so Enter leaves its tag in place, and "error"
// has no Cancel, so Escape does the same.
TEST_F(MsgBoxTest, EnterAndEscapeActOnlyWhenTheBoxHasTheButton) {
  show("success");  // Cancel only
  QTest::keyClick(box(), Qt::Key_Return);
  EXPECT_EQ(manager->tags().size(), 1);
  QTest::keyClick(box(), Qt::Key_Escape);
  EXPECT_TRUE(manager->tags().isEmpty());
  EXPECT_TRUE(tabs->closed.empty());

  show("error");  // OK only
  QTest::keyClick(box(), Qt::Key_Escape);
  EXPECT_EQ(manager->tags().size(), 1);
}

TEST_F(MsgBoxTest, ReconnectCountsDownOnceASecondAndDisablesWhenPressed) {
  int reconnects = 0;
  // Starts as true so that the check for false below proves the callback really passed a value.
  bool forcedRelay = true;
  MsgBoxOptions options;
  options.reconnect = [&](OverlayDialogManager &, const QUuid &id, bool force) {
    ++reconnects;
    forcedRelay = force;
    EXPECT_EQ(id, session);
  };
  options.reconnectTimeout = 4;
  // Shortens the tick, not the count: four ticks of 20 ms take about 80 ms, yet the label still
  // goes through 4, 3, 2, 1 and 0.
  options.countDownTickMs = 20;
  show("error", "Connection Error", "Lost", "", options);
  auto *reconnect = box()->findChild<CountDownButton *>(QStringLiteral("cvMsgBoxReconnect"));
  ASSERT_NE(reconnect, nullptr);
  // The first text is taken by hand because the signal reports changes only. One text plus four
  // signals make the five expected below.
  QStringList seen{reconnect->text()};
  QObject::connect(reconnect, &CountDownButton::remainingChanged, reconnect, [&] { seen << reconnect->text(); });
  cvtest::waitUntil([&] { return !reconnect->isCounting(); });
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Reconnect (4s)"), QStringLiteral("Reconnect (3s)"),
                               QStringLiteral("Reconnect (2s)"), QStringLiteral("Reconnect (1s)"),
                               QStringLiteral("Reconnect (0s)")}));
  EXPECT_EQ(reconnects, 0);  // it never presses itself
  EXPECT_TRUE(reconnect->isEnabled());
  QTest::mouseClick(reconnect, Qt::LeftButton);
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(forcedRelay);
  EXPECT_FALSE(reconnect->isEnabled());

  // Other titles get no Reconnect button.
  show("error", "Other", "Lost", "", options);
  EXPECT_EQ(box()->findChild<CountDownButton *>(), nullptr);
}

// With 2 the label goes 2, 1, 0 in two ticks and one more tick presses OK without a change of the
// count. With 0 the button shows "OK (0s)" and is pressed at the first tick, so a timeout of 0 is
// a real count-down and not "none".
TEST_F(MsgBoxTest, SubmitTimeoutPressesOkOneTickAfterShowingZero) {
  for (int seconds : {2, 0}) {
    MsgBoxOptions options;
    options.submitTimeout = seconds;
    options.countDownTickMs = 20;
    int submitted = 0;
    options.onSubmit = [&] { ++submitted; };
    show("custom-nocancel", "T", "X", "", options);
    auto *ok = box()->findChild<CountDownButton *>(QStringLiteral("cvMsgBoxOk"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK (%1s)").arg(seconds));
    int ticks = 0;
    QObject::connect(ok, &CountDownButton::remainingChanged, ok, [&] { ++ticks; });
    EXPECT_TRUE(cvtest::waitUntil([&] { return submitted == 1; }, 30000)) << seconds;
    EXPECT_EQ(ticks, seconds);
    EXPECT_TRUE(manager->tags().isEmpty());
  }
  // Without a press action the button counts down and never presses itself.
  CountDownButton idle(ctx, QStringLiteral("Wait"), {}, 1, true);
  idle.setTickInterval(10);
  // Disabled from the start, yet it still counts from 1 to 0.
  EXPECT_FALSE(idle.isEnabled());
  EXPECT_TRUE(cvtest::waitUntil([&] { return !idle.isCounting(); }));
  EXPECT_EQ(idle.remainingSeconds(), 0);
}

// The keys are sent to the content label, which does not use them, so they pass up to the dialog.
// The lone button is not taken as a submit action, hence pressed stays 0. The tag "0" is the first
// number a new manager gives to an untagged dialog.
TEST_F(MsgBoxTest, CommonBoxShowsTheCallersContentAndEscapeClosesIt) {
  auto *content = new QLabel(QStringLiteral("body"));
  int pressed = 0;
  DialogButtonOptions button;
  button.onPressed = [&] { ++pressed; };
  msgBoxCommon(*manager, QStringLiteral("Heading"), content, {dialogButton(ctx, QStringLiteral("Do"), button)});
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->content(), content);
  EXPECT_EQ(manager->tags(), QStringList{QStringLiteral("0")});
  QTest::keyClick(content, Qt::Key_Return);  // no submit action: Enter does nothing
  EXPECT_EQ(manager->tags().size(), 1);
  QTest::keyClick(content, Qt::Key_Escape);
  EXPECT_TRUE(manager->tags().isEmpty());
  EXPECT_EQ(pressed, 0);
}

// The dimming behind a dialog follows a change of theme made while it is open: switched from dark
// to light, it kept the dark theme's heavy shade.
TEST_F(MsgBoxTest, TheDimmingFollowsAThemeChangedWhileTheBoxIsOpen) {
  window->resize(400, 300);
  // Climbs from the box to the mask around it, then reads one pixel of the rendered window, so the
  // result is the shade laid over what lies beneath. The point (3, 3) is near the mask's corner,
  // clear of the box. An invalid colour means that no box or mask was found.
  const auto shadeAtCorner = [&] {
    QWidget *mask = box() ? box()->parentWidget() : nullptr;
    while (mask && mask->objectName() != QLatin1String("cvDialogMask")) mask = mask->parentWidget();
    if (!mask) return QColor();
    return QColor(window->grab().toImage().pixel(mask->mapTo(window.get(), QPoint(3, 3))));
  };
  MyTheme::applyTo(window.get(), MyTheme::darkTheme());
  show("info");
  ASSERT_NE(box(), nullptr);
  const QColor darkShade = shadeAtCorner();
  MyTheme::applyTo(window.get(), MyTheme::lightTheme());
  const QColor switched = shadeAtCorner();
  // The box opened next, under the light theme from the start, is the yardstick for the one that
  // was switched.
  manager->dismissAll();
  show("info");
  const QColor fresh = shadeAtCorner();
  // Two invalid colours would have the same lightness and pass the comparison below.
  ASSERT_TRUE(fresh.isValid() && switched.isValid());
  EXPECT_NEAR(switched.lightness(), fresh.lightness(), 3) << "as a box opened in the light theme";
  // Shows that the themes differ enough for the check above to mean something: with a dark shade
  // of 40, the light one must be over 100.
  EXPECT_GT(fresh.lightness(), darkShade.lightness() + 60);
}

TEST_F(MsgBoxTest, InsecureConnectionDisconnectsOnEnterAndEscape) {
  show("insecure-connection");
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Continue"), QStringLiteral("Disconnect")}));
  QTest::keyClick(box(), Qt::Key_Escape);
  // Closing the tab is awaited before the recorded calls are read, since it need not have happened
  // when the key click returns.
  cvtest::waitUntil([&] { return !tabs->closed.empty(); });
  const auto sets = core().callsOf("session_set_common");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["key"], "continue-insecure-connection");
  EXPECT_EQ(sets[0]["value"], "N");
  EXPECT_EQ(tabs->closed.size(), 1u);
  EXPECT_TRUE(manager->tags().isEmpty());
}

TEST_F(MsgBoxTest, OnlyWebLinksAreOpened) {
  UrlSink sink;
  // Handlers are set for the refused schemes as well, so a link opened by mistake lands in the
  // sink instead of starting a program on the machine.
  for (const char *scheme : {"http", "https", "file", "javascript", "ftp", "httpx"})
    QDesktopServices::setUrlHandler(QString::fromUtf8(scheme), &sink, "open");
  // "httpx" shares its first letters with "http", so comparing a prefix is not enough, and
  // "http:evil" has the right scheme but no host.
  const struct {
    const char *link;
    bool opens;
  } cases[] = {{"https://example.com/a", true}, {"http://example.com", true},   {"httpx://example.com", false},
               {"http:evil", false},            {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
               {"ftp://example.com", false},    {"", false}};
  for (const auto &c : cases) EXPECT_EQ(isWebUrl(QString::fromUtf8(c.link)), c.opens) << c.link;

  // The link button is there even for an address that will not be opened; the refusal comes at the
  // click.
  show("custom-nocancel", "T", "X", "httpx://example.com/x");
  QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("cvMsgBoxJumpLink")), Qt::LeftButton);
  EXPECT_TRUE(sink.opened.isEmpty());
  show("custom-nocancel", "T", "X", "https://example.com/x");
  QTest::mouseClick(box()->findChild<QPushButton *>(QStringLiteral("cvMsgBoxJumpLink")), Qt::LeftButton);
  EXPECT_EQ(sink.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))});
  // The handlers are global to the process and point at the local sink, so they must be gone
  // before it is destroyed.
  for (const char *scheme : {"http", "https", "file", "javascript", "ftp", "httpx"})
    QDesktopServices::unsetUrlHandler(QString::fromUtf8(scheme));
}

TEST_F(MsgBoxTest, AddressesInTheMessageAreLinksAndTheRestStaysPlainText) {
  // Punctuation is cut from the end only: "?!." goes as a whole, while the "?" before "b=1" stays
  // because other characters follow it.
  EXPECT_EQ(trimLinkPunctuation(QStringLiteral("https://example.com/a.")), QStringLiteral("https://example.com/a"));
  EXPECT_EQ(trimLinkPunctuation(QStringLiteral("https://example.com/a?!.")), QStringLiteral("https://example.com/a"));
  EXPECT_EQ(trimLinkPunctuation(QStringLiteral("https://example.com/a?b=1")), QStringLiteral("https://example.com/a?b=1"));

  show("custom-nocancel", "<b>Title</b>", "<img src=x> see https://example.com/help.");
  auto *title = box()->findChild<QLabel *>(QStringLiteral("cvMsgBoxTitle"));
  auto *text = box()->findChild<QLabel *>(QStringLiteral("cvMsgBoxText"));
  ASSERT_TRUE(title && text);
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(text->textFormat(), Qt::RichText);
  EXPECT_TRUE(text->text().contains(QStringLiteral("&lt;img src=x&gt;")));  // the peer's markup is shown, not run
  // The href keeps the full stop that ends the sentence; the label's markup holds the address
  // untrimmed.
  EXPECT_TRUE(text->text().contains(QStringLiteral("href=\"https://example.com/help.\"")));

  // Without an address the label stays plain text, so the tags appear as typed and need no
  // escaping.
  show("custom-nocancel", "T", "<b>no links</b>");
  EXPECT_EQ(box()->findChild<QLabel *>(QStringLiteral("cvMsgBoxText"))->textFormat(), Qt::PlainText);
}

}  // namespace

#include "msg_box_test.moc"
