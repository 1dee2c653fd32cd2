// The account server's records as the client reads and writes them.
#include <gtest/gtest.h>

#include "common/kivs/account_payloads.h"
#include "models/peer_model.h"

namespace {

using nlohmann::json;

// Shows which odd values are tolerated and which are refused. A status or admin flag of the wrong
// type falls back to normal or false, and a null text reads as empty, but a name or note of the
// wrong type throws PayloadError.
TEST(AccountPayloads, UsersReadTheirStatusAndAdminFlagStrictly) {
  struct Case {
    const char *name;
    json user;
    // When true, only the throw is checked and the fields after it are not used.
    bool fails;
    UserStatus status;
    bool admin;
    // The number toJson() writes back. A user without a usable status is written as 1, so the text
    // "0" does not come back as 0, which would mean disabled.
    int written;  // status in the "user_info" form
  } cases[] = {
      {"no status: normal", {{"name", "a"}}, false, UserStatus::kNormal, false, 1},
      {"-1: unverified", {{"name", "a"}, {"status", -1}}, false, UserStatus::kUnverified, false, -1},
      {"0: disabled", {{"name", "a"}, {"status", 0}}, false, UserStatus::kDisabled, false, 0},
      {"a text status counts as normal", {{"name", "a"}, {"status", "0"}}, false, UserStatus::kNormal, false, 1},
      {"admin only for JSON true", {{"name", "a"}, {"is_admin", "true"}}, false, UserStatus::kNormal, false, 1},
      {"admin", {{"name", "a"}, {"is_admin", true}}, false, UserStatus::kNormal, true, 1},
      {"null texts are empty", {{"name", nullptr}, {"verifier", nullptr}}, false, UserStatus::kNormal, false, 1},
      {"a name of another type", {{"name", 5}}, true, UserStatus::kNormal, false, 1},
      {"a note of another type", {{"name", "a"}, {"note", false}}, true, UserStatus::kNormal, false, 1},
      {"not an object", json::array(), true, UserStatus::kNormal, false, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_THROW(UserPayload::fromJson(c.user), PayloadError);
      continue;
    }
    const UserPayload u = UserPayload::fromJson(c.user);
    EXPECT_EQ(u.status, c.status);
    EXPECT_EQ(u.isAdmin, c.admin);
    EXPECT_EQ(u.toJson()["status"], c.written);
  }
  // A display name of two spaces is kept as it is when written, but displayNameOrName() treats it
  // as blank and returns "ops".
  UserPayload u = UserPayload::fromJson({{"name", "ops"}, {"display_name", "  "}, {"avatar", "/a.png"}});
  // Compares the exact text, so the order of the keys counts, and so does the absence of keys such
  // as note and is_admin.
  EXPECT_EQ(u.toJson().dump(), R"({"name":"ops","display_name":"  ","avatar":"/a.png","status":1})");
  EXPECT_EQ(u.displayNameOrName(), QStringLiteral("ops"));
  EXPECT_EQ(toString(UserStatus::kUnverified), QStringLiteral("UserStatus.kUnverified"));
}

// The platform is found by searching the system text without regard to case: "Debian GNU/LINUX 12"
// gives "Linux" although the name stands in the middle. A text with none of the four names gives
// an empty platform, and so does an info that is not an object, without an error.
TEST(AccountPayloads, DevicesMapTheirSystemToAPlatform) {
  struct Case {
    const char *name;
    json device;
    const char *platform, *username, *hostname;
  } cases[] = {
      {"windows in any case", {{"id", "1"}, {"info", {{"os", "WINDOWS / 10"}, {"username", "u"}, {"device_name", "h"}}}},
       "Windows", "u", "h"},
      {"macos", {{"id", "1"}, {"info", {{"os", "macOS / 14"}}}}, "Mac OS", "", ""},
      {"android", {{"id", "1"}, {"info", {{"os", "android / 14"}}}}, "Android", "", ""},
      {"linux without the separator", {{"id", "1"}, {"info", {{"os", "Debian GNU/LINUX 12"}}}}, "Linux", "", ""},
      {"none of the four", {{"id", "1"}, {"info", {{"os", "Plan 9"}}}}, "", "", ""},
      {"no system", {{"id", "1"}, {"info", json::object()}}, "", "", ""},
      {"info as a text", {{"id", "1"}, {"info", "linux box"}}, "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Peer p = PeerPayload::toPeer(PeerPayload::fromJson(c.device));
    EXPECT_EQ(p.id, QStringLiteral("1"));
    EXPECT_EQ(p.platform, QString::fromUtf8(c.platform));
    EXPECT_EQ(p.username, QString::fromUtf8(c.username));
    EXPECT_EQ(p.hostname, QString::fromUtf8(c.hostname));
  }
  // The account's user_name ends up in loginName, while the username checked above comes from the
  // info object. A null status is accepted like a missing one.
  const Peer full = PeerPayload::toPeer(PeerPayload::fromJson(
      {{"id", "9"}, {"user_name", "ops"}, {"device_group_name", "Lab"}, {"note", "n"}, {"status", nullptr}}));
  EXPECT_EQ(full.loginName, QStringLiteral("ops"));
  EXPECT_EQ(full.deviceGroupName, QStringLiteral("Lab"));
  EXPECT_EQ(full.note, QStringLiteral("n"));
  // Stricter than for users: a status given as text throws here, where a user's would count as
  // normal.
  EXPECT_THROW(PeerPayload::fromJson({{"id", "9"}, {"status", "1"}}), PayloadError);
  EXPECT_THROW(PeerPayload::fromJson({{"id", 9}}), PayloadError);
  EXPECT_THROW(DeviceGroupPayload::fromJson({{"name", json::array()}}), PayloadError);
}

// Covers the sign-in request as sent, the answer as read, the text of a RequestException and the
// names of the share rules.
TEST(AccountPayloads, SignInRequestsAndAnswers) {
  LoginRequest bare;
  bare.id = QStringLiteral("123");
  bare.uuid = QStringLiteral("u-1");
  bare.type = QStringLiteral("email_code");
  bare.verificationCode = QStringLiteral("42");
  // Only type and verification code were set besides the ids, yet autoLogin is written as true and
  // deviceInfo as an empty object, while the other unset fields leave no key. The exact text also
  // fixes the key order.
  EXPECT_EQ(bare.toJson().dump(),
            R"({"id":"123","uuid":"u-1","autoLogin":true,"type":"email_code","verificationCode":"42","deviceInfo":{}})")
      << "no user name or password keys at all";
  // Text that does not parse and JSON that is not an object both become an empty object, so a
  // request can be built in either case.
  EXPECT_EQ(LoginRequest::deviceInfoFrom(QStringLiteral("not json")), json::object());
  EXPECT_EQ(LoginRequest::deviceInfoFrom(QStringLiteral("[1]")), json::object());
  EXPECT_EQ(LoginRequest::deviceInfoFrom(QStringLiteral(R"({"os":"linux"})")), (json{{"os", "linux"}}));

  const LoginResponse ok = LoginResponse::fromJson(
      {{"access_token", "t"}, {"type", "access_token"}, {"tfa_type", nullptr}, {"user", {{"name", "ops"}}}});
  EXPECT_EQ(ok.accessToken, QStringLiteral("t"));
  ASSERT_TRUE(ok.user.has_value());
  EXPECT_EQ(ok.user->name, QStringLiteral("ops"));
  // A null user leaves the optional empty instead of failing, as an answer that asks for a further
  // step has no user yet.
  EXPECT_FALSE(LoginResponse::fromJson({{"type", "email_check"}, {"user", nullptr}}).user.has_value());
  EXPECT_THROW(LoginResponse::fromJson({{"access_token", 1}}), PayloadError);
  // An error inside the nested user fails the whole answer; it is not dropped as if no user had
  // been sent.
  EXPECT_THROW(LoginResponse::fromJson({{"user", {{"name", 1}}}}), PayloadError);

  EXPECT_STREQ(RequestException(401, QStringLiteral("Invalid token")).what(),
               "RequestException, statusCode: 401, error: Invalid token");
  // Upper-casing plays the translator, so a text that went through it can be told from the plain
  // one.
  auto upper = [](const QString &s) { return s.toUpper(); };
  EXPECT_EQ(ShareRule::desc(2, upper), QStringLiteral("READ/WRITE"));
  EXPECT_EQ(ShareRule::desc(4, upper), QStringLiteral("4")) << "not translated";
}

}  // namespace
