// The port-forward window over real Qt windows and the real stand-in core, whose forwards really
// listen: one tab per peer, the calls other windows make, the rule table and its fields, and a
// connection through a rule to a loopback echo server.
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>

#include "common/my_theme.h"
#include "desktop/pages/port_forward_page.h"
#include "desktop/port_forward_window.h"
#include "desktop/widgets/action_icon.h"
#include "drawn_colors.h"
#include "models/session_ffi.h"
#include "window_fixture.h"

using nlohmann::json;

namespace {

// Answers every connection with what it sends.
class LoopbackEcho : public QTcpServer {
 public:
  LoopbackEcho() {
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    listen(QHostAddress::LocalHost, 0);
  }
};

quint16 freeLocalPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// What comes back through 127.0.0.1:port for `text`; empty when nothing connects.
QByteArray echoThrough(quint16 port, const QByteArray &text) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!cvtest::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState ||
                                      socket.state() == QAbstractSocket::UnconnectedState; },
                         30000) ||
      socket.state() != QAbstractSocket::ConnectedState)
    return {};
  socket.write(text);
  QByteArray got;
  cvtest::waitUntil([&] {
    got += socket.readAll();
    return got.size() >= text.size() || socket.state() != QAbstractSocket::ConnectedState;
  }, 30000);
  return got;
}

class PortForwardWindowTest : public twtest::SubWindowTest {
 protected:
  PortForwardWindowTest() : SubWindowTest(WindowType::PortForward, DesktopPortForwardScreen::build) {}
  void beforeTearDown() override {
    for (int id : facility->subWindowIds())
      if (auto *p = tabPage(id)) p->controller().clear();
  }
  PortForwardTabPage *tabPage(int id) {
    auto *ctx = facility->contextOf(id);
    return ctx && ctx->window() ? ctx->window()->findChild<PortForwardTabPage *>() : nullptr;
  }
  static void retype(QLineEdit *field, const QString &keys) {
    field->clear();
    field->setFocus();
    QTest::keyClicks(field, keys);
  }
  QStringList rowTexts(PortForwardPage *page) {
    QStringList out;
    for (QWidget *row : page->ruleRows()) {
      QStringList cells;
      for (auto *l : row->findChildren<QLabel *>())
        if (!l->text().isEmpty()) cells << l->text();
      out << cells.join(QLatin1Char(' '));
    }
    return out;
  }
};

TEST_F(PortForwardWindowTest, ARuleForwardsThroughTheSessionUntilItIsRemoved) {
  LoopbackEcho echo;
  ASSERT_TRUE(echo.isListening());
  const int win = openWindow({{"type", 4}, {"id", "123123123"}, {"isRDP", false}, {"password", "pw-secret-3"},
                              {"connToken", "tok-secret-3"}});
  PortForwardTabPage *tabs = tabPage(win);
  ASSERT_NE(tabs, nullptr);
  PortForwardPage *page = tabs->pageOf(QStringLiteral("123123123"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(ctxOf(win).registry().find<FFI>(QStringLiteral("pf_123123123")), page->ffi());
  EXPECT_TRUE(loggedContaining(QStringLiteral("Port forward page init success with id 123123123")));
  EXPECT_TRUE(cvtest::waitUntil([&] {
    return ctxOf(win).window()->windowTitle().startsWith(QStringLiteral("123123123"));
  })) << ctxOf(win).window()->windowTitle().toStdString();
  EXPECT_TRUE(page->ruleRows().isEmpty());
  EXPECT_FALSE(page->banner()->isVisible());

  // A blank host adds nothing and keeps the fields.
  const quint16 local = freeLocalPort();
  retype(page->localPortField(), QString::number(local));
  retype(page->remoteHostField(), QStringLiteral("   "));
  retype(page->remotePortField(), QString::number(echo.serverPort()));
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(core().callsOf("session_add_port_forward").empty());
  EXPECT_EQ(page->localPortField()->text(), QString::number(local));

  // An empty host is "localhost"; the row shows, the banner with it, and the port echoes.
  page->remoteHostField()->clear();
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().size() == 1; }));
  EXPECT_EQ(rowTexts(page).value(0),
            QString::number(local) + QStringLiteral(" localhost ") + QString::number(echo.serverPort()));
  EXPECT_TRUE(page->banner()->isVisible());
  EXPECT_TRUE(page->localPortField()->text().isEmpty());
  EXPECT_EQ(echoThrough(local, "ping through"), QByteArray("ping through"));

  // A second rule with a host typed with blanks around it.
  const quint16 local2 = freeLocalPort();
  retype(page->localPortField(), QString::number(local2));
  retype(page->remoteHostField(), QStringLiteral(" 127.0.0.1 "));
  retype(page->remotePortField(), QString::number(echo.serverPort()));
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().size() == 2; }));
  EXPECT_TRUE(rowTexts(page).value(1).contains(QStringLiteral(" 127.0.0.1 ")));
  // Alternating shades.
  EXPECT_NE(page->ruleRows()[0]->backgroundRole(), page->ruleRows()[1]->backgroundRole());

  // × removes each rule; the banner goes with the last, and the port refuses.
  for (int left = 1; left >= 0; --left) {
    auto *remove = page->ruleRows().last()->findChild<ActionIcon *>();
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().size() == left; }));
  }
  EXPECT_FALSE(page->banner()->isVisible());
  EXPECT_TRUE(echoThrough(local, "refused").isEmpty());

  // The log never shows the secrets of the window's parameters or of a request.
  call(win, QStringLiteral("new_port_forward"),
       QString::fromStdString(json{{"id", "123123123"}, {"isRDP", true}, {"password", "pw-secret-4"},
                                   {"connToken", "tok-secret-4"}}
                                  .dump()));
  EXPECT_TRUE(loggedContaining(QStringLiteral("[Port Forward] call new_port_forward with args")));
  EXPECT_TRUE(loggedContaining(QStringLiteral("port forward 123123123 exists")));
  EXPECT_EQ(tabs->controller().length(), 1);
  EXPECT_FALSE(loggedContaining(QStringLiteral("pw-secret")));
  EXPECT_FALSE(loggedContaining(QStringLiteral("tok-secret")));
}

TEST_F(PortForwardWindowTest, PortFieldsRefuseKeysThatLeaveThePattern) {
  const int win = openWindow({{"type", 4}, {"id", "321321321"}, {"isRDP", false}});
  PortForwardPage *page = tabPage(win)->pageOf(QStringLiteral("321321321"));
  ASSERT_NE(page, nullptr);
  struct Row {
    const char *typed;
    const char *held;
  };
  const Row rows[] = {{"65536", "6553"}, {"0080", "0"}, {"0", "0"}, {"65535", "65535"}, {"8a0", "80"}, {"-1", "1"}};
  for (QLineEdit *field : {page->localPortField(), page->remotePortField()})
    for (const auto &r : rows) {
      retype(field, QString::fromLatin1(r.typed));
      EXPECT_EQ(field->text(), QString::fromLatin1(r.held)) << r.typed;
    }
  // Port 0 is taken as it is.
  retype(page->localPortField(), QStringLiteral("0"));
  retype(page->remotePortField(), QStringLiteral("0"));
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_add_port_forward").empty(); }));
  EXPECT_EQ(core().callsOf("session_add_port_forward")[0].value("localPort", -1), 0);
  EXPECT_EQ(core().callsOf("session_add_port_forward")[0].value("remoteHost", std::string()), "localhost");
}

TEST_F(PortForwardWindowTest, RequestsOpenOneTabPerPeerAndRdpAsksTheCore) {
  const int win = openWindow({{"type", 4}, {"id", "456456456"}, {"isRDP", true}});
  PortForwardTabPage *tabs = tabPage(win);
  ASSERT_NE(tabs, nullptr);
  PortForwardPage *rdp = tabs->pageOf(QStringLiteral("456456456"));
  ASSERT_NE(rdp, nullptr);
  ASSERT_NE(rdp->newRdpButton(), nullptr);
  EXPECT_EQ(rdp->addButton(), nullptr);
  EXPECT_TRUE(rdp->banner()->isVisible());
  QTest::mouseClick(rdp->newRdpButton(), Qt::LeftButton);
  EXPECT_TRUE(cvtest::waitUntil([&] { return core().callsOf("session_new_rdp").size() == 1; }));

  // Requests without a text id or a boolean mode add nothing.
  for (const QString &bad : {QStringLiteral("not json"), QStringLiteral("{\"id\":\"789\"}"),
                             QStringLiteral("{\"id\":7,\"isRDP\":false}"), QStringLiteral("{\"id\":\"789\",\"isRDP\":1}")}) {
    logs.clear();
    call(win, QStringLiteral("new_port_forward"), bad);
    EXPECT_TRUE(loggedContaining(QStringLiteral("Failed to open a port forward tab"))) << bad.toStdString();
    EXPECT_EQ(tabs->controller().length(), 1) << bad.toStdString();
  }
  // A tunnel tab for another peer: its own session.
  call(win, QStringLiteral("new_port_forward"), QStringLiteral("{\"id\":\"789789789\",\"isRDP\":false}"));
  ASSERT_EQ(tabs->controller().length(), 2);
  EXPECT_NE(tabs->pageOf(QStringLiteral("789789789"))->ffi(), rdp->ffi());
  EXPECT_EQ(sessionsAdded("789789789"), 1u);
  EXPECT_FALSE(call(win, QStringLiteral("active_session"), QStringLiteral("789789789")).isValid());

  // onDestroy empties the window, which stays; the pages close their sessions.
  call(win, QStringLiteral("onDestroy"));
  EXPECT_EQ(tabs->controller().length(), 0);
  cvtest::drainPendingTasks(200);
  EXPECT_FALSE(ctxOf(win).window()->isHidden());
  EXPECT_FALSE(ctxOf(win).registry().find<FFI>(QStringLiteral("pf_456456456")));
  // Closing the last tab closes the window.
  call(win, QStringLiteral("new_port_forward"), QStringLiteral("{\"id\":\"456456456\",\"isRDP\":false}"));
  ASSERT_EQ(tabs->controller().length(), 1);
  tabs->controller().closeBy(QStringLiteral("456456456"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return ctxOf(win).window()->isHidden(); }));
}

}  // namespace

namespace {

// The arrows between the ports follow the window's theme: made once as a black picture, they
// vanished on the dark theme.
TEST_F(PortForwardWindowTest, TheArrowsFollowTheTheme) {
  const int win = openWindow({{"type", 4}, {"id", "123123124"}, {"isRDP", false}});
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->findChild<QWidget *>(QStringLiteral("cvPortForwardArrow")); }));
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    MyTheme::of(ctxOf(win)).apply(mode);
    for (QWidget *arrow : window->findChildren<QWidget *>(QStringLiteral("cvPortForwardArrow"))) {
      // The arrow's strokes against what lies behind it, as the window draws them.
      const QImage shot = arrow->grab().toImage();
      const int backdrop = shot.pixelColor(1, 1).lightness();
      int farthest = backdrop;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
          if (std::abs(shot.pixelColor(x, y).lightness() - backdrop) > std::abs(farthest - backdrop))
            farthest = shot.pixelColor(x, y).lightness();
      EXPECT_GT(std::abs(farthest - backdrop), 100) << "the arrow stands out, theme " << toShortString(mode).toStdString();
    }
  }
}

// The rule table's border is a quiet divider line in either theme: drawn in the text colour, it
// was a bright white frame on the dark one.
TEST_F(PortForwardWindowTest, TheTableBorderIsTheThemesDivider) {
  const int win = openWindow({{"type", 4}, {"id", "123123125"}, {"isRDP", false}});
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->findChild<QWidget *>(QStringLiteral("cvPortForwardTable")); }));
  auto *table = window->findChild<QWidget *>(QStringLiteral("cvPortForwardTable"));
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(ctxOf(win)).apply(mode);
    const QRect at = cvtest::rectIn(window, table);
    const bool dark = mode == ThemeMode::dark;
    // The page around the table once it is drawn in the theme (a busy machine may take a while).
    QImage shot;
    QColor behind;
    ASSERT_TRUE(cvtest::waitUntil([&] {
      shot = cvtest::drawn(window);
      behind = shot.pixelColor(at.left() - 3, at.center().y());
      return dark ? behind.lightness() < 100 : behind.lightness() > 150;
    }));
    // A quiet line: it stands out from the page a little, on the page's side of the greys (the
    // text colour was white on the dark theme and black on the light one).
    for (const QPoint &edge : {QPoint(at.left(), at.center().y()), QPoint(at.right(), at.center().y()),
                               QPoint(at.center().x(), at.top()), QPoint(at.center().x(), at.bottom())}) {
      const QColor got = shot.pixelColor(edge);
      const std::string where = got.name().toStdString() + " at " + std::to_string(edge.x()) + "," + std::to_string(edge.y());
      EXPECT_GE(std::abs(got.lightness() - behind.lightness()), 8) << where;
      if (dark)
        EXPECT_LT(got.lightness(), 128) << where;
      else
        EXPECT_GT(got.lightness(), 128) << where;
    }
  }
}

}  // namespace

namespace {

// A tunnel tab takes the keyboard into its first field when it is shown: the window used to open
// with no field focused, and the port a user typed at once went nowhere.
TEST_F(PortForwardWindowTest, AShownTunnelTabTakesTheKeysInItsFirstField) {
  const int win = openWindow({{"type", 4}, {"id", "123123125"}, {"isRDP", false}});
  QWidget *window = ctxOf(win).window();
  PortForwardTabPage *tabs = tabPage(win);
  PortForwardPage *first = tabs->pageOf(QStringLiteral("123123125"));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->focusWidget() == first->localPortField(); }));
  QTest::keyClicks(window->focusWidget(), QStringLiteral("18080"));
  EXPECT_EQ(first->localPortField()->text(), QStringLiteral("18080"));

  // A field the user moved to keeps the keys while the tab stays.
  first->remoteHostField()->setFocus(Qt::TabFocusReason);
  cvtest::drainPendingTasks(100);
  EXPECT_EQ(window->focusWidget(), first->remoteHostField());

  // A second peer's tab takes them in its own first field; an RDP tab has no field to take them.
  call(win, QStringLiteral("new_port_forward"), QStringLiteral("{\"id\":\"123123126\",\"isRDP\":false}"));
  PortForwardPage *second = tabs->pageOf(QStringLiteral("123123126"));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(cvtest::waitUntil([&] { return window->focusWidget() == second->localPortField(); }));
  call(win, QStringLiteral("new_port_forward"), QStringLiteral("{\"id\":\"123123127\",\"isRDP\":true}"));
  ASSERT_NE(tabs->pageOf(QStringLiteral("123123127")), nullptr);
  cvtest::drainPendingTasks(100);
}

}  // namespace

namespace {

// A rule added once is the peer's: when the page opens again, in a window opened anew, the row
// says it is listening and the port really forwards; closing the tab stops it.
TEST_F(PortForwardWindowTest, AKeptRuleForwardsAgainWhenThePageOpensAgain) {
  LoopbackEcho echo;
  ASSERT_TRUE(echo.isListening());
  const QString peer = QStringLiteral("123123128");
  const int win = openWindow({{"type", 4}, {"id", peer.toStdString()}, {"isRDP", false}});
  PortForwardTabPage *tabs = tabPage(win);
  ASSERT_NE(tabs, nullptr);
  PortForwardPage *page = tabs->pageOf(peer);
  ASSERT_NE(page, nullptr);
  const quint16 local = freeLocalPort();
  retype(page->localPortField(), QString::number(local));
  retype(page->remotePortField(), QString::number(echo.serverPort()));
  QTest::mouseClick(page->addButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().size() == 1; }));
  ASSERT_EQ(echoThrough(local, "first"), QByteArray("first"));
  core().clearCalls();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    tabs->controller().closeBy(peer);
    ASSERT_TRUE(cvtest::waitUntil([&] { return ctxOf(win).window()->isHidden(); }));
    // The page closes its session as it is deleted.
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !core().callsOf("session_close").empty();
    }));
    EXPECT_TRUE(echoThrough(local, "closed").isEmpty()) << "the closed session keeps no listener";
    core().clearCalls();

    call(win, QStringLiteral("new_port_forward"), QString::fromStdString(json{{"id", peer.toStdString()}, {"isRDP", false}}.dump()));
    page = tabs->pageOf(peer);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().size() == 1; }));
    EXPECT_TRUE(page->banner()->isVisible());
    EXPECT_TRUE(core().callsOf("session_add_port_forward").empty()) << "the core brings the rule back itself";
    EXPECT_EQ(echoThrough(local, "again"), QByteArray("again"));
  }
}

}  // namespace

namespace {

// The rule table from the keyboard alone: Return in a field adds the rule and the next one is
// typed from the first field; Tab reaches each rule's ×, which Return presses, and the focus goes
// on from the row that took the removed one's place.
TEST_F(PortForwardWindowTest, RulesAreAddedAndRemovedFromTheKeyboard) {
  const int win = openWindow({{"type", 4}, {"id", "123123129"}, {"isRDP", false}});
  QWidget *window = ctxOf(win).window();
  PortForwardPage *page = tabPage(win)->pageOf(QStringLiteral("123123129"));
  ASSERT_NE(page, nullptr);
  MyTheme::of(ctxOf(win)).apply(ThemeMode::light);  // as every window of the program is
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->focusWidget() == page->localPortField(); }));
  const auto focused = [&] { return window->focusWidget(); };
  const quint16 ports[] = {freeLocalPort(), static_cast<quint16>(freeLocalPort() + 1)};
  for (int i = 0; i < 2; ++i) {
    QTest::keyClicks(focused(), QString::number(ports[i]));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused(), page->remotePortField());
    QTest::keyClicks(focused(), QStringLiteral("22"));
    QTest::keyClick(focused(), i == 0 ? Qt::Key_Return : Qt::Key_Enter);
    // A row shows a moment after it is made (the layout shows what it is given on the next turn of
    // the event loop): a key a user types comes after that, one sent straight to the widget may not.
    ASSERT_TRUE(cvtest::waitUntil(
        [&] { return page->ruleRows().size() == i + 1 && page->ruleRows().last()->findChild<ActionIcon *>()->isVisible(); }));
    EXPECT_EQ(focused(), page->localPortField());
    EXPECT_TRUE(page->localPortField()->text().isEmpty());
  }

  // Local port, host, remote port, Add, then the first rule's ×.
  for (int i = 0; i < 4; ++i) QTest::keyClick(focused(), Qt::Key_Tab);
  ASSERT_EQ(focused(), page->ruleRows().first()->findChild<ActionIcon *>());
  QTest::keyClick(focused(), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().size() == 1; }));
  EXPECT_EQ(focused(), page->ruleRows().first()->findChild<ActionIcon *>());
  QTest::keyClick(focused(), Qt::Key_Space);
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->ruleRows().isEmpty(); }));
  EXPECT_EQ(focused(), page->localPortField());
  EXPECT_EQ(core().callsOf("session_remove_port_forward").size(), 2u);
}

}  // namespace
