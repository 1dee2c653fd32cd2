// The configuration text that carries the four server settings between computers: what it
// encodes to, the forms its decoder takes, and the texts it refuses.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/server_config.h"

namespace {

QString reverseText(QString text) {
  std::reverse(text.begin(), text.end());
  return text;
}

// A text built the way older versions built it: each UTF-16 unit of the JSON cut to one byte.
QString lowByteText(const QString &json) {
  QByteArray bytes;
  for (QChar c : json) bytes.append(static_cast<char>(c.unicode() & 0xff));
  return reverseText(QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)));
}

TEST(ServerConfigCodec, EncodesTheTrimmedValuesInTheSharedForm) {
  // The texts other installations produce and read.
  EXPECT_EQ(ServerConfig().encode(), QStringLiteral("==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIiojI0N3boJye"));
  const ServerConfig typed(QStringLiteral("  id.example.com "), QStringLiteral("relay.example.com:21117\n"),
                           QStringLiteral("https://api.example.com"), QStringLiteral(" AbC+/= "));
  EXPECT_EQ(typed.key, QStringLiteral("AbC+/="));
  EXPECT_EQ(typed.encode(),
            QStringLiteral("==Qfi0zLrMkYBJiOikXZrJCLi02bj5SZsBXbhhXZukGch9yL6MHc0RHaiojIpBXYiwiI3ETMxIjOt92YuUGbw1WY4VmL5FGb"
                           "lJnI6ISehxWZyJCLi02bj5SZsBXbhhXZuQWaiojI0N3boJye"));
  EXPECT_EQ(ServerConfig::decode(typed.encode()), typed);
  // Values set directly (as the export does) are trimmed on the way out as well.
  ServerConfig raw;
  raw.idServer = QStringLiteral(" h ");
  raw.apiServer = QStringLiteral("http://a/ ");
  const ServerConfig back = ServerConfig::decode(raw.encode());
  EXPECT_EQ(back.idServer, QStringLiteral("h"));
  EXPECT_EQ(back.apiServer, QStringLiteral("http://a/"));  // only blanks go; the slash stays
}

TEST(ServerConfigCodec, DecodesEveryAcceptedForm) {
  const ServerConfig full(QStringLiteral("id.example.com"), QStringLiteral("relay.example.com:21117"),
                          QStringLiteral("https://api.example.com"), QStringLiteral("AbC+/="));
  const QString encoded = full.encode();
  QString unpadded = encoded;
  while (unpadded.startsWith(QLatin1Char('='))) unpadded.remove(0, 1);
  // Percent-escapes of the base64 characters, as a link would carry them (in the reversed text).
  QString escaped;
  for (QChar c : reverseText(encoded)) escaped += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
  escaped = reverseText(escaped);
  QString standardAlphabet = QString::fromLatin1(
      QByteArray(R"({"host":"a","relay":"b","api":"c","key":"?>?"})").toBase64());  // holds '+' or '/'
  standardAlphabet = reverseText(standardAlphabet);

  struct Case {
    const char *name;
    QString text;
    ServerConfig expected;
  };
  ServerConfig onlyHost;
  onlyHost.idServer = QStringLiteral("h");
  ServerConfig untrimmed;
  untrimmed.idServer = QStringLiteral(" h ");
  untrimmed.key = QStringLiteral("k");
  ServerConfig abc;
  abc.idServer = QStringLiteral("a");
  abc.relayServer = QStringLiteral("b");
  abc.apiServer = QStringLiteral("c");
  abc.key = QStringLiteral("?>?");
  ServerConfig latin;
  latin.idServer = QStringLiteral("caf\uFFFD");  // an older text's lone byte reads as U+FFFD
  const Case cases[] = {
      {"encoded", encoded, full},
      {"without padding", unpadded, full},
      {"percent-escaped", escaped, full},
      {"standard alphabet", standardAlphabet, abc},
      {"plain JSON", QStringLiteral(R"({"host":"h"})"), onlyHost},
      {"plain JSON kept as it is", QStringLiteral(R"({"host":" h ","relay":null,"key":"k"})"), untrimmed},
      {"plain JSON, unknown members ignored", QStringLiteral(R"({"host":"h","extra":[1]})"), onlyHost},
      {"no ID server", QStringLiteral("{}"), ServerConfig()},
      {"older non-ASCII text", lowByteText(QStringLiteral(R"({"host":"café","relay":"","api":"","key":""})")), latin},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerConfig::decode(c.text), c.expected);
  }
}

TEST(ServerConfigCodec, NonAsciiValuesSurviveARoundTrip) {
  const ServerConfig config(QStringLiteral("сервер.рф"), QStringLiteral("relé.example"), QStringLiteral("https://例え.jp"),
                            QStringLiteral("ключ"));
  EXPECT_EQ(ServerConfig::decode(config.encode()), config);
}

TEST(ServerConfigCodec, RefusesWhatIsNoConfigurationText) {
  const QString valid = ServerConfig(QStringLiteral("h"), {}, {}, {}).encode();
  const char *const texts[] = {
      "",
      "garbage",                                // base64 of no JSON
      "not a config!",                          // no base64
      R"({"host":"h","key":12})",               // a member of another type
      R"({"host":["h"]})",
      R"({"host":true})",
      "[1,2]",                                  // JSON, but no object, and no base64 either
      "12345678",                               // JSON number; its base64 is no JSON object
      "A",                                      // a length that base64 cannot have
      "%4",                                     // a cut escape
      "%zz",
      "AA=A",                                   // padding inside
      "====",
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ServerConfig::decode(QString::fromUtf8(text)), ServerConfigError);
  }
  EXPECT_THROW(ServerConfig::decode(valid + QStringLiteral("\u00e9")), ServerConfigError);
  EXPECT_THROW(ServerConfig::decode(reverseText(QStringLiteral("%3F")) + valid), ServerConfigError);  // escapes no base64 character
  // A text nested deeper than any parser here accepts is refused, not followed.
  EXPECT_THROW(ServerConfig::decode(QString(10000, QLatin1Char('[')) + QString(10000, QLatin1Char(']'))),
               ServerConfigError);
}

TEST(ServerConfigCodec, FromOptionsTakesTheStoredValuesAsTheyAre) {
  const nlohmann::json options = {{"custom-rendezvous-server", " id "}, {"relay-server", nullptr},
                                  {"api-server", "https://a/"}, {"key", 5}, {"other", "x"}};
  const ServerConfig config = ServerConfig::fromOptions(options);
  EXPECT_EQ(config.idServer, QStringLiteral(" id "));
  EXPECT_EQ(config.relayServer, QString());
  EXPECT_EQ(config.apiServer, QStringLiteral("https://a/"));
  EXPECT_EQ(config.key, QString());
  EXPECT_EQ(ServerConfig::fromOptions(nlohmann::json::array()), ServerConfig());
}

}  // namespace
