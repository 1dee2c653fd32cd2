// Links of the program's scheme and link-like launch commands.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "common/links.h"

namespace {

// The optional keeps two outcomes apart: an empty list is a link that was understood but names no
// peer, while nullopt is a link that was refused.
std::optional<QStringList> linkArgs(const char *link) { return urlLinkToCmdArgs(QString::fromUtf8(link)); }

QStringList L(std::initializer_list<const char *> items) {
  QStringList out;
  for (const char *i : items) out << QString::fromUtf8(i);
  return out;
}

}  // namespace

// A known first word such as file-transfer becomes the option of that name, with the next part as
// its id. A first part that is no such word is taken as the id itself and gets --connect.
TEST(Links, LinkGrammar) {
  struct Case {
    const char *link;
    std::optional<QStringList> args;
  };
  // Values are percent-decoded before they are used: key=AbC%2B%2F%3D arrives as AbC+/= and stays
  // attached to the id, while switch_uuid=u1 in the same query becomes an option of its own.
  // PassWord shows that the letter case of that name does not matter, and relay needs no value. A
  // bare 12 is refused although PeerIdGrammar accepts one-character ids, so the bare form is held
  // to a stricter rule.
  const Case cases[] = {
      {"corvane://", QStringList{}},
      {"corvane:///", QStringList{}},
      {"corvane://connection/new/123", L({"--connect", "123"})},
      {"corvane://config/abc", std::nullopt},
      {"corvane://password/abc", std::nullopt},
      {"corvane://connect/", std::nullopt},
      {"corvane://connect/123", L({"--connect", "123"})},
      {"corvane://file-transfer/123", L({"--file-transfer", "123"})},
      {"corvane://terminal-admin/123", L({"--terminal-admin", "123"})},
      {"corvane://123456789", L({"--connect", "123456789"})},
      {"corvane://123456789/r", L({"--connect", "123456789/r"})},
      {"corvane://123456789/r@relay.example.com", L({"--connect", "123456789/r@relay.example.com"})},
      {"corvane://123456789/xy", std::nullopt},
      {"corvane://12", std::nullopt},
      {"corvane://123456789?PassWord=pw&relay", L({"--connect", "123456789", "--password", "pw", "--relay"})},
      {"corvane://123456789?key=AbC%2B%2F%3D&switch_uuid=u1",
       L({"--connect", "123456789?key=AbC+/=", "--switch_uuid", "u1"})},
      {"corvane://?key=abc", QStringList{}},
      // Malformed ids or keys never reach the core.
      {"corvane://connect/12%2034", std::nullopt},
      {"corvane://connect/123%26x", std::nullopt},
      {"corvane://123456789?key=a%20b", std::nullopt},
  };
  // Comparing the optionals whole matters here: a refused link that came back as an empty list
  // would fail its case.
  for (const auto &c : cases) EXPECT_EQ(linkArgs(c.link), c.args) << c.link;
}

TEST(Links, PeerIdGrammar) {
  struct Case {
    const char *id;
    bool valid;
  };
  // Each suffix has its own alphabet: an underscore passes in the id but not in the host, and a
  // slash passes inside a key, so 1?key=k/r is valid while 1/x is not. A five-digit port passes
  // and a six-digit one does not. The entries ending in a newline matter because a plain $ in a
  // PCRE pattern also matches just before a final newline.
  const Case cases[] = {
      {"123456789", true},
      {"a.b_c-D9", true},
      {"1/r", true},
      {"1/r@relay.example.com", true},
      {"1/r@relay-1.example.com:21117", true},
      {"1/r@h:1?key=AbC+/=_-", true},
      {"1?key=", true},
      {"1/r?key=k", true},
      {"", false},
      {"/r", false},
      {"?key=k", false},
      {"1/", false},
      {"1/x", false},
      {"1/rr", false},
      {"1/r@", false},
      {"1/r@:80", false},
      {"1/r@h:", false},
      {"1/r@h:123456", false},
      {"1/r@h:8a", false},
      {"1/r@h_x", false},
      {"1?key=a b", false},
      {"1?key=a&x=1", false},
      {"1?Key=k", false},
      {"1?key=k/r", true},
      {"1 2", false},
      {"123\n", false},
      {"1/r@h\n", false},
      {"\u00e9t\u00e9", false},
  };
  for (const auto &c : cases) EXPECT_EQ(isValidLinkPeerId(QString::fromUtf8(c.id)), c.valid) << c.id;
}

TEST(Links, CommandLists) {
  // The request's values stand in this order: type, id, password, switch uuid, relay flag and
  // terminal admin flag.
  struct Case {
    QStringList args;
    std::optional<LinkRequest> req;
  };
  // The last connecting option decides, so --file-transfer 1 followed by --connect 2 opens a
  // desktop session to 2. A bad id refuses the whole list all the same: ok1 followed by ../x does
  // not fall back to ok1. A --password at the end without a value is only left out, but a
  // --connect without an id gives no request.
  const Case cases[] = {
      {L({"--file-transfer", "1", "--connect", "2"}), LinkRequest{UriLinkType::remoteDesktop, QStringLiteral("2"), std::nullopt, std::nullopt, false, false}},
      {L({"--password", "x"}), std::nullopt},
      {L({"--connect"}), std::nullopt},
      {L({"--rdp", "5", "--password", "pw", "--relay"}),
       LinkRequest{UriLinkType::rdp, QStringLiteral("5"), QStringLiteral("pw"), std::nullopt, true, false}},
      {L({"--terminal-admin", "7", "--password"}),
       LinkRequest{UriLinkType::terminal, QStringLiteral("7"), std::nullopt, std::nullopt, false, true}},
      {L({"--play", "9", "--switch_uuid", "s", "other"}),
       LinkRequest{UriLinkType::remoteDesktop, QStringLiteral("9"), std::nullopt, QStringLiteral("s"), false, false}},
      // Ids are held to the rule of links: the relay and key suffixes pass, other text does not.
      {L({"--connect", "123456789/r@relay.example.com?key=AbC+/="}),
       LinkRequest{UriLinkType::remoteDesktop, QStringLiteral("123456789/r@relay.example.com?key=AbC+/="),
                   std::nullopt, std::nullopt, false, false}},
      {L({"--connect", "123 456;x"}), std::nullopt},
      {L({"--file-transfer", "1&calc"}), std::nullopt},
      {L({"--connect", "ok1", "--connect", "../x"}), std::nullopt},
  };
  for (const auto &c : cases) EXPECT_EQ(readCommandList(c.args), c.req) << c.args.join(u' ').toStdString();
}

TEST(Links, HandleUriLinkPicksOneSourceAndOpensLater) {
  QList<LinkRequest> opened;
  int fronts = 0;
  // Both callbacks write to locals of this test by reference, so an opening that was scheduled
  // must have run before the body returns.
  LinkTarget target{[&] { ++fronts; }, [&](const LinkRequest &r) { opened << r; }};
  const QString prefix = QStringLiteral("corvane://");

  EXPECT_TRUE(handleUriLink(target, prefix, {}, QStringLiteral("corvane://")));
  // The count is read without a wait, so bringing the window to the front has to happen inside the
  // call, unlike an opening.
  EXPECT_EQ(fronts, 1);

  // A list whose first element is a link is handled as that link; its other elements are ignored.
  EXPECT_TRUE(handleUriLink(target, prefix, L({"corvane://connect/42", "--file-transfer", "1"})));
  EXPECT_TRUE(opened.isEmpty());  // scheduled, not yet run
  ASSERT_TRUE(cvtest::waitUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].id, QStringLiteral("42"));
  EXPECT_EQ(opened[0].type, UriLinkType::remoteDesktop);

  EXPECT_FALSE(handleUriLink(target, prefix, L({"--password", "x"})));
  // A launch whose link does not parse is refused, not read again as plain arguments.
  EXPECT_FALSE(handleUriLink(target, prefix, L({"corvane://123456789/xy", "--connect", "5"})));
  // %20 decodes to a space, which makes the id "1 2" invalid; the usable --connect 5 behind it
  // must not be picked up instead.
  EXPECT_FALSE(handleUriLink(target, prefix, L({"corvane://connect/1%202", "--connect", "5"})));
  EXPECT_FALSE(handleUriLink(target, prefix, L({"--connect", "123 456;x"})));
  EXPECT_FALSE(handleUriLink(target, prefix, {}, QStringLiteral("corvane://config/x")));
  EXPECT_FALSE(handleUriLink(target, prefix));
  EXPECT_TRUE(handleUriLink(target, prefix, {}, QStringLiteral("corvane://view-camera/77")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened[1].type, UriLinkType::viewCamera);
  // The pause gives a wrongly scheduled opening time to run; without it the size could still read
  // 2 before a late third request arrived.
  cvtest::settle();
  EXPECT_EQ(opened.size(), 2);  // nothing refused above was opened later
}

TEST(Links, LogLinesShowTheParsedRequestWithoutThePassword) {
  struct Case {
    QStringList args;
    QString shown;
    std::vector<const char *> hidden;
  };
  // Masking has to follow decoding: %77 is the letter w, so pass%77ord is the password option in
  // disguise. An option that is not known hides its own name and the value after it, since a
  // mistyped --pasword is followed by a real password.
  const std::vector<Case> cases = {
      {{QStringLiteral("--connect"), QStringLiteral("123"), QStringLiteral("--password"), QStringLiteral("two words, and")},
       QStringLiteral("[--connect, 123, --password, ***]"), {"two", "words", "and"}},
      {{QStringLiteral("corvane://connect/123?pass%77ord=p%20w&relay=1")},
       QStringLiteral("[link [--connect, 123, --password, ***, --relay]]"), {"p w", "p%20w"}},
      {{QStringLiteral("corvane://config/secret-stuff")}, QStringLiteral("[unhandled link corvane://]"), {"secret-stuff"}},
      {{QStringLiteral("--password")}, QStringLiteral("[--password]"), {}},
      {{QStringLiteral("--cm")}, QStringLiteral("[--cm]"), {}},
      {{QStringLiteral("--connect"), QStringLiteral("123"), QStringLiteral("--password=two words, and")},
       QStringLiteral("[--connect, 123, --password=***]"), {"two", "words", "and"}},
      {{QStringLiteral("--pasword"), QStringLiteral("typo secret")}, QStringLiteral("[<unknown option>, ***]"), {"typo", "secret"}},
      {{QStringLiteral("--token=abc def")}, QStringLiteral("[--token=***]"), {"abc", "def"}},
  };
  for (const Case &c : cases) {
    const QString line = launchArgsForLog(c.args);
    EXPECT_EQ(line, c.shown) << c.args.join(QLatin1Char(' ')).toStdString();
    // The fragments are searched for one by one, so a part of the password fails the case wherever
    // it turns up in the line.
    for (const char *secret : c.hidden) EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << secret;
  }
  EXPECT_EQ(linkForLog(QStringLiteral("corvane://connect/1?password=a,b")), QStringLiteral("link [--connect, 1, --password, ***]"));
}
