// The Account tab: the sign-in and sign-out buttons and the signed-in user's names, following the
// global session object's user model.
#include "desktop/pages/settings/account_tab.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "models/session_ffi.h"
#include "models/user_model.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

class AccountTabTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    global = FFI::create(context);
    context.registry().put(global);
    SettingsHooks hooks;
    hooks.loginDialog = [this](cv::WindowContext &) {
      ++logins;
      return QtFuture::makeReadyFuture(false);
    };
    hooks.logOutConfirmDialog = [this](cv::WindowContext &) { ++logouts; };
    SettingsHooks::install(context, hooks);
  }
  void TearDown() override {
    context.registry().remove<FFI>();
    global.reset();
    SettingsTest::TearDown();
  }
  QPushButton *button(AccountTab *t) { return find<QPushButton>(t->content(), QStringLiteral("cvSettingsButton")); }

  std::shared_ptr<FFI> global;
  int logins = 0, logouts = 0;
};

}  // namespace

TEST_F(AccountTabTest, ButtonAndPanelFollowTheSignedInUser) {
  UserModel &user = *global->userModel();
  auto *t = new AccountTab(context);
  show(t);
  ASSERT_NE(button(t), nullptr);
  EXPECT_EQ(button(t)->text(), QStringLiteral("Login"));
  EXPECT_EQ(find<QWidget>(t->content(), QStringLiteral("cvAccountPanel")), nullptr);
  click(button(t));
  EXPECT_EQ(logins, 1);

  struct Case {
    const char *userName, *displayName, *button, *name;
  } cases[] = {
      {"ann", "Ann <b>Lee</b>", "Logout (Ann <b>Lee</b> (@ann))", "Ann <b>Lee</b>"},
      {"ann", "ann", "Logout (ann)", "ann"},
      {"ann", "  ", "Logout (ann)", "ann"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.displayName);
    user.displayName->set(QString::fromUtf8(c.displayName));
    user.userName->set(QString());
    user.userName->set(QString::fromUtf8(c.userName));
    EXPECT_EQ(button(t)->text(), QString::fromUtf8(c.button));
    auto *name = find<QLabel>(t->content(), QStringLiteral("cvAccountName"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QString::fromUtf8(c.name));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);  // account names are never markup
    EXPECT_EQ(find<QLabel>(t->content(), QStringLiteral("cvAccountHandle"))->text(), QStringLiteral("@ann"));
  }
  click(button(t));
  EXPECT_EQ(logouts, 1);

  // Signed out elsewhere: back to "Login" without leaving the tab.
  user.userName->set(QString());
  EXPECT_EQ(button(t)->text(), QStringLiteral("Login"));
  EXPECT_EQ(find<QWidget>(t->content(), QStringLiteral("cvAccountPanel")), nullptr);
}

TEST_F(AccountTabTest, NamesThatArriveAfterTheUserNameAreShownAtOnce) {
  UserModel &user = *global->userModel();
  auto *t = new AccountTab(context);
  show(t);
  // A sign-in may set the user name first and the display name after it; so may a refresh that
  // brings only a new display name for the same user.
  user.userName->set(QStringLiteral("tester"));
  user.displayName->set(QStringLiteral("Test User"));
  EXPECT_EQ(button(t)->text(), QStringLiteral("Logout (Test User (@tester))"));
  EXPECT_EQ(find<QLabel>(t->content(), QStringLiteral("cvAccountName"))->text(), QStringLiteral("Test User"));
  EXPECT_EQ(find<QLabel>(t->content(), QStringLiteral("cvAccountHandle"))->text(), QStringLiteral("@tester"));
  user.displayName->set(QStringLiteral("Night Shift"));
  EXPECT_EQ(button(t)->text(), QStringLiteral("Logout (Night Shift (@tester))"));
  EXPECT_EQ(find<QLabel>(t->content(), QStringLiteral("cvAccountName"))->text(), QStringLiteral("Night Shift"));
}
