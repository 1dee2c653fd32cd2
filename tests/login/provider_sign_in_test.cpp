// The identity-provider sign-in: the controller's queue and tokens, each provider entry's polling
// of the core, the browser and the fallback address, and the sign-in widgets' own rules (code
// fields, branding, icons, dividers).
#include <QClipboard>
#include <QScrollBar>
#include <QTextEdit>
#include <QtMath>
#include <cmath>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "common/login_options.h"
#include "common/my_theme.h"
#include "common/ui_helpers.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/login.h"
#include "common/widgets/login_widgets.h"
#include "drawn_colors.h"
#include "login_fixture.h"
#include "models/oidc_auth_controller.h"

namespace {

using logintest::LoginTest;
using nlohmann::json;

class ProviderLinkSink : public QObject {
  Q_OBJECT
 public:
  QStringList urls;
 public slots:
  void open(const QUrl &url) { urls << url.toString(); }
};

// The provider entries of a list in a plain window, with their own controller.
class ProviderSignInTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    for (const char *scheme : {"http", "https"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "open");
  }
  void TearDown() override {
    for (const char *scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    if (controller) sessiontest::run(controller->close());
    list.reset();
    controller.reset();
    LoginTest::TearDown();
  }
  void makeList(const QList<ConfigOP> &providers) {
    controller = std::make_unique<OidcAuthController>(w->ctx, currentOp);
    list = std::make_unique<LoginWidgetOP>(w->ctx, providers, controller.get(), [this](const json &body) {
      bodies.push_back(body);
      return bodyAnswer;
    });
    list->show();
  }
  void scriptState(const json &state, bool once = false) {
    json a{{"value", state.is_string() ? state.get<std::string>() : state.dump()}};
    if (once) a["once"] = true;
    core().script("main_account_auth_result", a);
  }
  WidgetOP *entry(int i) { return list->entries().at(i); }
  void click(int i) { QTest::mouseClick(entry(i)->button(), Qt::LeftButton); }

  ProviderLinkSink sink;
  std::shared_ptr<cv::Observable<QString>> currentOp = std::make_shared<cv::Observable<QString>>();
  std::unique_ptr<OidcAuthController> controller;
  std::unique_ptr<LoginWidgetOP> list;
  std::vector<json> bodies;
  bool bodyAnswer = true;
};

TEST_F(ProviderSignInTest, ASecondProviderSupersedesTheFirstAndCloseCancelsTwice) {
  scriptState({{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", "https://idp.example/a"}});
  makeList({{QStringLiteral("alpha"), std::nullopt}, {QStringLiteral("beta"), std::nullopt}});
  click(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return entry(0)->pollTimer() != nullptr && !entry(0)->authUrl().isEmpty(); }));
  EXPECT_EQ(currentOp->value(), QStringLiteral("alpha"));
  EXPECT_TRUE(entry(0)->status()->isVisibleTo(list.get()));
  click(1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return entry(1)->pollTimer() != nullptr; }));
  EXPECT_EQ(currentOp->value(), QStringLiteral("beta"));
  EXPECT_FALSE(entry(0)->status()->isVisibleTo(list.get())) << "the first entry's area goes";
  EXPECT_TRUE(cvtest::waitUntil([&] { return entry(0)->pollTimer() == nullptr; }, 30000))
      << "the first entry's timer stops at its next tick";
  const auto auths = core().callsOf("main_account_auth");
  ASSERT_EQ(auths.size(), 2u);
  EXPECT_EQ(auths[0]["op"], "alpha");
  EXPECT_EQ(auths[1]["op"], "beta");
  EXPECT_EQ(coreCallCount("main_account_auth_cancel"), 2) << "each start cancels the core's flow first";
  EXPECT_EQ(sink.urls.size(), 2) << "opened once per attempt";

  core().clearCalls();
  sessiontest::run(controller->close());
  EXPECT_EQ(coreCallCount("main_account_auth_cancel"), 2) << "before and after the queue";
  EXPECT_FALSE(controller->canStart());
  click(0);
  settle(100);
  EXPECT_EQ(coreCallCount("main_account_auth"), 0) << "a closed controller starts nothing";
}

TEST_F(ProviderSignInTest, TheAddressIsTakenOnceAndOpenedOnlyWhenTheCoreHasNot) {
  struct Case {
    const char *name;
    std::vector<json> states;
    QStringList opened;
    QString address;
    QString status;
  };
  const json waiting{{"state_msg", "Requesting account auth"}, {"failed_msg", ""}, {"url", nullptr}};
  const Case cases[] = {
      {"a later address is ignored",
       {{{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", "https://idp.example/1"}},
        {{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", "https://idp.example/2"}}},
       {QStringLiteral("https://idp.example/1")},
       QStringLiteral("https://idp.example/1"),
       QStringLiteral("Waiting account auth")},
      {"the core opened it already",
       {{{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", "https://idp.example/3"}, {"url_launched", true}}},
       {},
       QStringLiteral("https://idp.example/3"),
       QStringLiteral("Waiting account auth")},
      {"requesting without an address reads as waiting", {waiting}, {}, QString(), QStringLiteral("Waiting account auth")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearScripts();
    sink.urls.clear();
    for (size_t i = 0; i < c.states.size(); ++i) scriptState(c.states[i], i + 1 < c.states.size());
    makeList({{QStringLiteral("alpha"), std::nullopt}});
    click(0);
    ASSERT_TRUE(cvtest::waitUntil([&] { return coreCallCount("main_account_auth_result") >= 3; }, 30000));
    EXPECT_EQ(sink.urls, c.opened);
    EXPECT_EQ(entry(0)->authUrl(), c.address);
    EXPECT_EQ(entry(0)->status()->statusLabel()->text(), c.status);
    EXPECT_EQ(entry(0)->status()->fallback()->isVisibleTo(list.get()), !c.address.isEmpty());
    sessiontest::run(controller->close());
    core().clearCalls();
  }
}

TEST_F(ProviderSignInTest, FailuresEndTheAttemptAndOnlyAPollFailureCancels) {
  struct Case {
    const char *name;
    json state;           // the core's text; a string is sent as it is
    bool cancelsAfter;    // the entry asks the core to cancel
    bool opens;
  };
  const Case cases[] = {
      {"the core's failure", {{"state_msg", "Waiting account auth"}, {"failed_msg", "Timeout"}, {"url", nullptr}}, false,
       false},
      {"no JSON object", json("[1,2]"), true, false},
      {"a state without texts", {{"state_msg", 3}, {"failed_msg", ""}}, true, false},
      {"a script address", {{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", "javascript:alert(1)"}},
       true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearScripts();
    sink.urls.clear();
    scriptState(c.state);
    makeList({{QStringLiteral("alpha"), std::nullopt}});
    click(0);
    ASSERT_TRUE(cvtest::waitUntil([&] { return entry(0)->failureLabel()->isVisibleTo(list.get()); }, 30000));
    settle(100);
    const QString expected = c.cancelsAfter ? QStringLiteral("Failed") : QStringLiteral("Timeout");
    EXPECT_EQ(entry(0)->failureLabel()->text(), expected);
    EXPECT_EQ(currentOp->value(), QString()) << "every button is usable again";
    EXPECT_TRUE(entry(0)->button()->isEnabled());
    EXPECT_EQ(entry(0)->pollTimer(), nullptr);
    EXPECT_EQ(coreCallCount("main_account_auth_cancel"), c.cancelsAfter ? 2 : 1);
    EXPECT_TRUE(sink.urls.isEmpty());
    sessiontest::run(controller->close());
    core().clearCalls();
  }
}

TEST_F(ProviderSignInTest, ApprovedOnTheServerTheBodyArrivesAndAnUnreadableOneShowsFailed) {
  makeList({{QStringLiteral("Example"), std::nullopt}});
  click(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !entry(0)->authUrl().isEmpty(); }, 30000));
  EXPECT_EQ(sink.urls.size(), 1);
  EXPECT_EQ(entry(0)->status()->statusLabel()->text(), QStringLiteral("Requesting account auth"));
  ASSERT_TRUE(control({{"cmd", "provider"}, {"action", "approve"}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !bodies.empty(); }, 30000));
  EXPECT_EQ(bodies[0]["type"], "access_token");
  EXPECT_EQ(currentOp->value(), QString());
  EXPECT_FALSE(entry(0)->status()->isVisibleTo(list.get()));

  // The same body refused by the dialog: the entry says "Failed" and the buttons work again.
  bodyAnswer = false;
  scriptState({{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"auth_body", {{"type", 5}}}});
  click(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return bodies.size() == 2; }));
  EXPECT_EQ(entry(0)->failureLabel()->text(), QStringLiteral("Failed"));
  EXPECT_TRUE(entry(0)->failureLabel()->isVisibleTo(list.get()));
  EXPECT_TRUE(entry(0)->button()->isEnabled());
}

TEST_F(ProviderSignInTest, TheFallbackCopiesExpandsAndCollapsesForANewAddress) {
  scriptState({{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", "https://idp.example/copy-me"}});
  makeList({{QStringLiteral("alpha"), std::nullopt}});
  click(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !entry(0)->authUrl().isEmpty(); }, 30000));
  OidcAuthFallback *fallback = entry(0)->status()->fallback();
  EXPECT_FALSE(fallback->expanded());
  QTest::mouseClick(fallback->link(), Qt::LeftButton);
  EXPECT_TRUE(fallback->expanded());
  EXPECT_EQ(fallback->fullText()->toPlainText(), QStringLiteral("https://idp.example/copy-me"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://idp.example/copy-me"));
  fallback->setUrl(QStringLiteral("https://idp.example/other"), {});
  EXPECT_FALSE(fallback->expanded());
}

// The list clipped its own content under its scroll bar once it scrolled (the status text, the
// tip and the buttons cut at the right), and the expanded address, which has no blank to break at,
// ran out of its box after "page?". Both at the height the login dialog leaves at the default
// window size and with room to spare.
TEST_F(ProviderSignInTest, TheListKeepsItsContentBesideTheScrollBarAndTheAddressWrapsWhole) {
  const QString address = QStringLiteral(
      "https://idp.example/realms/corp/protocol/openid-connect/auth?client_id=taveron-desktop&page?"
      "redirect_uri=http%3A%2F%2F127.0.0.1%3A52345%2Fcallback&state=8f2c0d1e9a7b4c3d");
  scriptState({{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"url", address.toStdString()}});
  makeList({{QStringLiteral("alpha"), std::nullopt}, {QStringLiteral("beta"), std::nullopt}});
  click(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !entry(0)->authUrl().isEmpty(); }, 4000));
  OidcAuthFallback *fallback = entry(0)->status()->fallback();
  QTest::mouseClick(fallback->link(), Qt::LeftButton);
  ASSERT_TRUE(fallback->expanded());
  for (const int height : {0, 150}) {
    SCOPED_TRACE(height ? "squeezed: it scrolls" : "its own height");
    if (height)
      list->setFixedHeight(height);
    else
      list->resize(list->sizeHint());
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::processEvents();
      return list->widget()->width() <= list->viewport()->width();
    })) << "content " << list->widget()->width() << " wide in a view of " << list->viewport()->width();
    EXPECT_EQ(list->verticalScrollBar()->isVisible(), height != 0);
    QTextEdit *full = fallback->fullText();
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::processEvents();
      return full->height() >= qCeil(full->document()->size().height());
    }));
    EXPECT_LE(full->document()->size().width(), full->viewport()->width() + 1) << "no line runs past the box";
    EXPECT_LE(full->mapTo(list->widget(), QPoint(full->width(), 0)).x(), list->viewport()->width());
    EXPECT_EQ(full->toPlainText(), address) << "the whole address, as it is copied";
  }
}

// The provider's failure text was the plain red on the same red at 30 % (2.4:1): the error colour
// on the error container colour reads in either theme.
TEST_F(ProviderSignInTest, TheFailureTextStandsOutFromItsBoxInBothThemes) {
  const auto luminance = [](const QColor &c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  bodyAnswer = false;
  scriptState({{"state_msg", "Waiting account auth"}, {"failed_msg", ""}, {"auth_body", {{"type", 5}}}});
  makeList({{QStringLiteral("alpha"), std::nullopt}});
  click(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return entry(0)->failureLabel()->isVisibleTo(list.get()); }));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MyTheme::applyTo(list.get(), dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    list->resize(list->sizeHint());
    const QImage image = cvtest::drawn(list.get());
    QLabel *label = entry(0)->failureLabel();
    const QRect text = cvtest::rectIn(list.get(), label);
    const QColor background = cvtest::dominantColor(image, text);
    double best = 1;
    for (int y = text.top(); y <= text.bottom(); ++y)
      for (int x = text.left(); x <= text.right(); ++x) {
        const double a = luminance(QColor(image.pixel(x, y))), b = luminance(background);
        best = std::max(best, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
      }
    EXPECT_GE(best, 4.5) << "the text against its box";
  }
}

// A dialog's content is built before it joins its window: the link still takes the link colour of
// the window's theme, and follows a change of theme.
TEST_F(LoginTest, TheFallbackLinkIsDrawnInTheThemesLinkColour) {
  QWidget window;
  window.resize(320, 120);
  auto *column = new QVBoxLayout(&window);
  auto *fallback = new OidcAuthFallback(QStringLiteral("hint"), QStringLiteral("copy"));
  fallback->setUrl(QStringLiteral("https://idp.example/sign-in-with-a-long-address"), [] {});
  column->addWidget(fallback);
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ThemeData &theme = dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
    MyTheme::applyTo(&window, theme);
    window.show();
    QCoreApplication::processEvents();
    const QColor want = theme.palette.color(QPalette::Link);
    const QImage image = fallback->link()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int linkPixels = 0, otherBlue = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = QColor::fromRgb(image.pixel(x, y));
        if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) < 12)
          ++linkPixels;
        else if (c.blue() > 150 && c.red() < 60 && c.green() < 60)
          ++otherBlue;
      }
    EXPECT_GT(linkPixels, 20) << "the underline alone is longer";
    EXPECT_EQ(otherBlue, 0) << "no pure blue of a palette that is not the theme's";
  }
}

// ---- the widgets' own rules ----

TEST_F(LoginTest, TheTwoFactorFieldRuleSequence) {
  int ready = 0, changed = 0;
  QWidget host;
  Dialog2FaField::Options o;
  o.onChanged = [&] { ++changed; };
  o.readyCallback = [&] { ++ready; };
  auto *field = new Dialog2FaField(w->ctx, o, &host);
  host.show();
  QLineEdit *edit = field->edit();
  edit->setFocus();
  const QString lengthError = QStringLiteral("2FA code must be 6 digits.");
  struct Step {
    const char *name;
    std::function<void()> act;
    int ready;
    QString error;
  };
  const Step steps[] = {
      {"five digits", [&] { QTest::keyClicks(edit, QStringLiteral("12345")); }, 0, QString()},
      {"letters are dropped", [&] { QTest::keyClicks(edit, QStringLiteral("ab")); }, 0, QString()},
      {"the sixth digit", [&] { QTest::keyClicks(edit, QStringLiteral("6")); }, 1, QString()},
      {"a seventh", [&] { QTest::keyClicks(edit, QStringLiteral("7")); }, 1, lengthError},
      {"back to six: ready again, the error stays", [&] { QTest::keyClick(edit, Qt::Key_Backspace); }, 2, lengthError},
      {"back to five clears it", [&] { QTest::keyClick(edit, Qt::Key_Backspace); }, 2, QString()},
      {"a pasted code with a space keeps its digits", [&] {
         edit->clear();
         edit->insert(QStringLiteral("98 7654"));
       }, 3, QString()},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(ready, s.ready);
    EXPECT_EQ(field->field()->errorLabel()->isVisible() ? field->field()->errorLabel()->text() : QString(), s.error);
  }
  EXPECT_EQ(edit->text(), QStringLiteral("987654"));
  EXPECT_TRUE(field->isReady());
  // The dialog's error wins over the field's own message.
  field->setErrorText(QStringLiteral("wrong-2fa-code"));
  EXPECT_EQ(field->field()->errorLabel()->text(), QStringLiteral("wrong-2fa-code"));

  // The e-mail field: six of anything is ready, spaces at the ends change nothing.
  int emailReady = 0, emailChanged = 0;
  DialogEmailCodeField::Options e;
  e.onChanged = [&] { ++emailChanged; };
  e.readyCallback = [&] { ++emailReady; };
  auto *email = new DialogEmailCodeField(w->ctx, e, &host);
  email->show();
  email->edit()->setFocus();
  QTest::keyClicks(email->edit(), QStringLiteral("abc"));
  EXPECT_EQ(emailChanged, 3);
  QTest::keyClicks(email->edit(), QStringLiteral(" "));
  EXPECT_EQ(emailChanged, 3) << "a trailing space is no change";
  QTest::keyClicks(email->edit(), QStringLiteral("de"));
  EXPECT_EQ(emailReady, 1) << "\"abc de\" is six characters";
  QTest::keyClicks(email->edit(), QStringLiteral("f"));
  EXPECT_EQ(email->field()->errorLabel()->text(), QStringLiteral("Email verification code must be 6 characters."));
  EXPECT_FALSE(isAllDigits(QStringLiteral("12a")));
  EXPECT_TRUE(isAllDigits(QString()));
  EXPECT_FALSE(Dialog2FaField::isReady(QStringLiteral("１２３４５６")));  // full-width digits are not digits
}

TEST_F(LoginTest, BrandingIconsAndDividers) {
  struct Case {
    const char *name;
    const char *label;
    const char *asset;
  };
  const Case cases[] = {
      {"AZURE", "Continue with Microsoft", "assets/auth-microsoft.svg"},
      {"github", "Continue with GitHub", "assets/auth-github.svg"},
      {"GitLab", "Continue with GitLab", "assets/auth-gitlab.svg"},
      {"okta", "Continue with Okta", "assets/auth-okta.svg"},
      {"keycloak", "Continue with Keycloak", "assets/auth-default.svg"},
  };
  auto op = std::make_shared<cv::Observable<QString>>();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ButtonOP b(w->ctx, QString::fromUtf8(c.name), op, std::nullopt, Qt::gray, 36, {}, {});
    EXPECT_EQ(b.text(), QString::fromUtf8(c.label));
    EXPECT_EQ(b.iconSource(), QString::fromUtf8(c.asset));
    EXPECT_TRUE(QFile::exists(assetPath(QString::fromUtf8(c.asset).mid(7))));
  }
  // Own icons: a usable one is drawn; an oversized one, garbage or one that reaches outside is not
  // trusted further than the asset.
  const QString good = QString::fromUtf8("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\"><rect width=\"2\" height=\"2\" fill=\"#0a0\"/></svg>");
  QString huge = good;
  huge.insert(huge.indexOf(QStringLiteral("<rect")), QStringLiteral("<!--") + QString(5 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("-->"));
  const struct {
    const char *name;
    QString svg;
    const char *source;
  } icons[] = {
      {"a usable SVG", good, "svg"},
      {"5 MB", huge, "assets/auth-default.svg"},
      {"not SVG", QStringLiteral("<html>"), "assets/auth-default.svg"},
  };
  for (const auto &i : icons) {
    SCOPED_TRACE(i.name);
    ButtonOP b(w->ctx, QStringLiteral("keycloak"), op, i.svg, Qt::gray, 36, {}, {});
    EXPECT_EQ(b.iconSource(), QString::fromUtf8(i.source));
  }
  const auto stripped = providerSvgData(QString::fromUtf8(
      "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"file:///etc/passwd\"/>"
      "<use href=\"#a\"/><rect fill=\"url(http://x/y)\"/></svg>"));
  ASSERT_TRUE(stripped.has_value());
  EXPECT_FALSE(stripped->contains("file:"));
  EXPECT_FALSE(stripped->contains("http://x"));
  EXPECT_TRUE(stripped->contains("href=\"#a\""));

  // Dividers sit between providers only.
  OidcAuthController controller(w->ctx, op);
  for (int n : {1, 3}) {
    QList<ConfigOP> providers;
    for (int i = 0; i < n; ++i) providers << ConfigOP{QStringLiteral("p%1").arg(i), std::nullopt};
    LoginWidgetOP list(w->ctx, providers, &controller, {});
    EXPECT_EQ(list.entries().size(), n);
    EXPECT_EQ(list.dividerCount(), n - 1);
  }
}

}  // namespace

#include "provider_sign_in_test.moc"
