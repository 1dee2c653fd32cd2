// The Network tab against the stand-in core: the lock, which entries and dividers the hide switches
// and the public server leave, the switches' writes, and the proxy dialog typed into as a user
// would: the server test, the stored setting, and a stored password that never reaches the field.
#include <QLineEdit>

#include "common/widgets/dialog_fields.h"
#include "desktop/pages/settings/network_tab.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "models/session_ffi.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

class NetworkTabTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    globalFfi = FFI::create(context);
    context.registry().put(globalFfi);
    SettingsHooks hooks;
    hooks.showServerSettings = [this](cv::WindowContext &, std::function<void()>) { ++serverDialogs; };
    SettingsHooks::install(context, hooks);
    QApplication::setActiveWindow(&window);
  }
  void TearDown() override {
    cvtest::await(bind().mainSetSocks(QString(), QString(), QString()));
    context.registry().remove<FFI>();
    globalFfi.reset();
    SettingsTest::TearDown();
  }
  NetworkTab *open() {
    auto *t = new NetworkTab(context);
    show(t);
    return t;
  }
  // The names of the card's entries and dividers, top to bottom, once the server answer is in.
  QStringList entries(NetworkTab *t, int wanted) {
    QStringList out;
    cvtest::waitUntil([&] {
      out.clear();
      if (!t->card()) return wanted == 0;
      for (QWidget *w : t->card()->findChildren<QWidget *>()) {
        const QString n = w->objectName();
        if (n.startsWith(QLatin1String("cvNetworkRow_")) || n == QLatin1String("cvNetworkServer") ||
            n == QLatin1String("cvNetworkProxy") || n == QLatin1String("cvNetworkDivider"))
          out << n;
      }
      return out.size() == wanted;
    }, 30000);
    return out;
  }
  // Opens the proxy dialog with a click on its entry and returns it once shown.
  QWidget *openProxy(NetworkTab *t) {
    const auto before = window.findChildren<QWidget *>(QStringLiteral("cvProxyDialog"));
    click(find<QWidget>(t->card(), QStringLiteral("cvNetworkProxy")));
    QWidget *dialog = nullptr;
    cvtest::waitUntil([&] {
      for (QWidget *d : window.findChildren<QWidget *>(QStringLiteral("cvProxyDialog")))
        if (!before.contains(d) && d->isVisible()) dialog = d;
      return dialog != nullptr;
    });
    return dialog;
  }
  static QLineEdit *field(QWidget *dialog, const char *name) {
    return dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
  }
  static QPushButton *buttonOf(QWidget *dialog, const char *text) {
    for (auto *b : dialog->findChildren<QPushButton *>())
      if (b->text() == QLatin1String(text)) return b;
    return nullptr;
  }
  QStringList socks() { return cvtest::await(bind().mainGetSocks()); }

  std::shared_ptr<FFI> globalFfi;
  int serverDialogs = 0;
};

}  // namespace

TEST_F(NetworkTabTest, EntriesAndDividersFollowTheHideSwitchesAndThePublicServer) {
  struct Case {
    const char *name;
    std::vector<std::string> hidden;
    const char *server;  // custom-rendezvous-server
    bool outgoingOnly;
    std::vector<const char *> want;
  } cases[] = {
      {"public server", {}, "", false,
       {"cvNetworkServer", "cvNetworkDivider", "cvNetworkProxy", "cvNetworkDivider", "cvNetworkRow_allow-websocket"}},
      {"server and proxy hidden", {"hide-server-settings", "hide-proxy-settings"}, "", false,
       {"cvNetworkRow_allow-websocket"}},
      {"own server", {}, "127.0.0.1", false,
       {"cvNetworkServer", "cvNetworkDivider", "cvNetworkProxy", "cvNetworkDivider", "cvNetworkRow_allow-websocket",
        "cvNetworkDivider", "cvNetworkRow_allow-insecure-tls-fallback", "cvNetworkDivider", "cvNetworkRow_disable-udp"}},
      {"own server, outgoing only", {"hide-websocket-settings"}, "127.0.0.1", true,
       {"cvNetworkServer", "cvNetworkDivider", "cvNetworkProxy", "cvNetworkDivider",
        "cvNetworkRow_allow-insecure-tls-fallback"}},
      {"all hidden", {"hide-server-settings", "hide-proxy-settings", "hide-websocket-settings"}, "127.0.0.1", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &h : c.hidden) buildin(h, "Y");
    if (c.outgoingOnly) buildSwitch("is_outgoing_only");
    setGlobal("custom-rendezvous-server", QString::fromLatin1(c.server));
    auto *t = open();
    QStringList want;
    for (const char *w : c.want) want << QString::fromLatin1(w);
    EXPECT_EQ(entries(t, static_cast<int>(want.size())), want);
    if (want.isEmpty()) {
      EXPECT_EQ(t->card(), nullptr);
    }
    delete t;
    for (const auto &h : c.hidden) sim({{"cmd", "build"}, {"buildin", h}, {"value", ""}});
    if (c.outgoingOnly) sim({{"cmd", "build"}, {"switch", "is_outgoing_only"}, {"on", false}});
  }
}

TEST_F(NetworkTabTest, LockedUntilUnlockedThenSwitchesWriteTheirOptions) {
  installed();
  setGlobal("custom-rendezvous-server", QStringLiteral("127.0.0.1"));
  setGlobal("disable-udp", QString());
  setGlobal("allow-websocket", QString());
  auto *t = open();
  ASSERT_EQ(entries(t, 9).size(), 9);
  EXPECT_TRUE(find<QWidget>(t->content(), QStringLiteral("cvSettingsLock"))->isVisible());
  EXPECT_FALSE(t->card()->isEnabled());
  click(find<QWidget>(t->card(), QStringLiteral("cvNetworkServer")));
  EXPECT_EQ(serverDialogs, 0);

  t->unlock();
  // The unlocked tab is rebuilt from the core's answers: what follows reaches the rows it ends with.
  cvtest::settle();
  ASSERT_EQ(entries(t, 9).size(), 9);
  EXPECT_TRUE(t->card()->isEnabled());
  click(find<QWidget>(t->card(), QStringLiteral("cvNetworkServer")));
  EXPECT_EQ(serverDialogs, 1);
  // "Disable UDP" stores "Y" and "N" itself; WebSocket follows the "allow-" convention.
  click(find<QCheckBox>(t->card(), QStringLiteral("cvSwitch_disable-udp")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("disable-udp") == QLatin1String("Y"); }));
  // The rebuilt tab adds its server-dependent rows once the core has answered.
  QCheckBox *udp = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    udp = t->card() ? find<QCheckBox>(t->card(), QStringLiteral("cvSwitch_disable-udp")) : nullptr;
    return udp && udp->isChecked() && udp->isVisible();
  }));
  cvtest::drainPendingTasks(50);
  click(udp);
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("disable-udp") == QLatin1String("N"); }));
  ASSERT_EQ(entries(t, 9).size(), 9);
  click(find<QCheckBox>(t->card(), QStringLiteral("cvSwitch_allow-websocket")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return global("allow-websocket") == QLatin1String("Y"); }));

  fix("allow-websocket");
  delete t;
  t = open();
  t->unlock();
  // The unlocked tab is rebuilt from the core's answers: what follows reaches the rows it ends with.
  cvtest::settle();
  ASSERT_EQ(entries(t, 9).size(), 9);
  EXPECT_FALSE(find<QCheckBox>(t->card(), QStringLiteral("cvSwitch_allow-websocket"))->isEnabled());
  EXPECT_TRUE(find<QCheckBox>(t->card(), QStringLiteral("cvSwitch_allow-websocket"))->isChecked());
}

TEST_F(NetworkTabTest, ProxyIsTestedThenStoredAndItsPasswordNeverReachesTheField) {
  auto *t = open();
  ASSERT_EQ(entries(t, 5).size(), 5);
  core().clearCalls();
  QWidget *dialog = openProxy(t);
  ASSERT_NE(dialog, nullptr);
  // The address field has the keyboard: typing goes straight in.
  QLineEdit *server = field(dialog, "cvProxyServer");
  ASSERT_TRUE(cvtest::waitUntil([&] { return server->hasFocus(); }));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" socks5://127.0.0.1:1080 "));
  QTest::keyClicks(field(dialog, "cvProxyUser"), QStringLiteral(" alice "));
  QTest::keyClicks(field(dialog, "cvProxyPassword"), QStringLiteral(" s3cret pw "));
  click(buttonOf(dialog, "OK"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_set_socks").empty(); }));
  const auto tests = core().callsOf("main_test_if_valid_server");
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0]["server"], "127.0.0.1:1080");
  EXPECT_EQ(tests[0]["testWithProxy"], false);
  const json set = core().callsOf("main_set_socks")[0];
  EXPECT_EQ(set["proxy"], "socks5://127.0.0.1:1080");
  EXPECT_EQ(set["username"], "alice");
  EXPECT_EQ(set["password"], "***");
  EXPECT_EQ(core().calls().dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(socks(), (QStringList{QStringLiteral("socks5://127.0.0.1:1080"), QStringLiteral("alice"),
                                  QStringLiteral(" s3cret pw ")}));

  // Reopened: the password field is empty and says one is stored; OK keeps it, the eye shows nothing.
  dialog = openProxy(t);
  ASSERT_NE(dialog, nullptr);
  QLineEdit *password = field(dialog, "cvProxyPassword");
  EXPECT_TRUE(password->text().isEmpty());
  // What says so is shown whole, not cut off at the field's end.
  auto *stored = dialog->findChild<QLabel *>(QStringLiteral("cvProxyPasswordStored"));
  ASSERT_TRUE(stored && stored->isVisible());
  EXPECT_EQ(stored->text(), QStringLiteral("A password is stored; leave this empty to keep it"));
  const QRect room = stored->contentsRect();
  EXPECT_LE(stored->fontMetrics().boundingRect(room, Qt::TextWordWrap, stored->text()).height(), room.height());
  if (!password->placeholderText().isEmpty())
    EXPECT_LE(password->fontMetrics().horizontalAdvance(password->placeholderText()), password->contentsRect().width() - 8);
  EXPECT_EQ(field(dialog, "cvProxyUser")->text(), QStringLiteral("alice"));
  click(dialog->findChild<QWidget *>(QStringLiteral("cvPasswordEye")));
  EXPECT_TRUE(password->text().isEmpty());
  core().clearCalls();
  click(buttonOf(dialog, "OK"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_set_socks").empty(); }));
  EXPECT_EQ(socks().value(2), QStringLiteral(" s3cret pw "));

  // A bad address stays in the dialog with the core's message; nothing is stored.
  dialog = openProxy(t);
  core().clearCalls();
  field(dialog, "cvProxyServer")->clear();
  QTest::keyClicks(field(dialog, "cvProxyServer"), QStringLiteral("http://bad host"));
  QTest::keyClick(field(dialog, "cvProxyServer"), Qt::Key_Return);
  auto *error = dialog->findChild<QLabel *>(QStringLiteral("cvFieldError"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return error->isVisible(); }));
  EXPECT_EQ(error->text(), QStringLiteral("Invalid server address"));
  EXPECT_TRUE(core().callsOf("main_set_socks").empty());
  EXPECT_TRUE(dialog->isVisible());

  // Blanks only with a user name: stored without a test.
  field(dialog, "cvProxyServer")->clear();
  QTest::keyClicks(field(dialog, "cvProxyServer"), QStringLiteral("   "));
  click(buttonOf(dialog, "OK"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_set_socks").empty(); }));
  EXPECT_EQ(core().callsOf("main_set_socks")[0]["proxy"], "");
  EXPECT_EQ(core().callsOf("main_set_socks")[0]["username"], "alice");
  EXPECT_EQ(core().callsOf("main_test_if_valid_server").size(), 1u);
}

// Filled with Tab from field to field and ended with Enter in the last one: the Enter did nothing.
TEST_F(NetworkTabTest, ProxyFieldsFilledWithTabAreStoredWithEnter) {
  auto *t = open();
  QWidget *dialog = openProxy(t);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return field(dialog, "cvProxyServer")->hasFocus(); }));
  core().clearCalls();
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("socks5://127.0.0.1:1080"));
  for (const QString &next : {QStringLiteral("bob"), QStringLiteral("pw")}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), next);
  }
  ASSERT_EQ(QApplication::focusWidget(), field(dialog, "cvProxyPassword"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_set_socks").empty(); }));
  EXPECT_EQ(core().callsOf("main_set_socks")[0]["username"], "bob");
}

TEST_F(NetworkTabTest, ProxyDialogTakesNoOddAnswerAndStoresNothingWhileFixed) {
  auto *t = open();
  ASSERT_EQ(entries(t, 5).size(), 5);
  // An answer of two texts is no setting: every field starts empty.
  core().script("main_get_socks", {{"value", json::array({"socks5://10.0.0.1:1080", "bob"})}, {"once", true}});
  QWidget *dialog = openProxy(t);
  ASSERT_NE(dialog, nullptr);
  for (const char *name : {"cvProxyServer", "cvProxyUser", "cvProxyPassword"})
    EXPECT_TRUE(field(dialog, name)->text().isEmpty()) << name;
  EXPECT_TRUE(field(dialog, "cvProxyPassword")->placeholderText().isEmpty());
  click(buttonOf(dialog, "Cancel"));

  fix("proxy-url");
  core().clearCalls();
  dialog = openProxy(t);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(buttonOf(dialog, "OK"), nullptr);
  ASSERT_NE(buttonOf(dialog, "Cancel"), nullptr);
  EXPECT_FALSE(field(dialog, "cvProxyServer")->isEnabled());
  EXPECT_FALSE(field(dialog, "cvProxyPassword")->isEnabled());
  QTest::keyClick(dialog, Qt::Key_Return);
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(core().callsOf("main_set_socks").empty());
  EXPECT_TRUE(dialog->isVisible());
}
