// The peer record's JSON forms: what reads, what fails, and what is written back.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "models/peer_model.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Relies on ordered_json keeping keys in the order they were inserted; a plain json object would
// return them sorted by name, and the order checks below would then say nothing about the writer.
std::vector<std::string> keysOf(const ordered_json &j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The values differ from those of an empty peer, so a field lost on writing or reading shows up as
// an inequality. sameServer is set to false rather than true because false must stay distinct from
// absent, which is written as null. online is left alone for the caller to set.
Peer fullPeer() {
  Peer p;
  p.id = QStringLiteral("123456789");
  p.hash = QStringLiteral("h4sh");
  p.password = QStringLiteral("pw");
  p.username = QStringLiteral("ana");
  p.hostname = QStringLiteral("desk");
  p.platform = QStringLiteral("Linux");
  p.alias = QStringLiteral("Office");
  // The second tag holds non-ASCII letters, so the round trip also covers the conversion between
  // QString and UTF-8 in both directions.
  p.tags = {QStringLiteral("work"), QStringLiteral("ünïcode")};
  p.forceAlwaysRelay = true;
  p.rdpPort = QStringLiteral("3389");
  p.rdpUsername = QStringLiteral("admin");
  p.loginName = QStringLiteral("owner");
  p.deviceGroupName = QStringLiteral("lab");
  p.note = QStringLiteral("a note");
  p.sameServer = false;
  return p;
}

}  // namespace

// Two things are held fixed here: the exact key list with its order, and the equality of a peer
// with its copy after writing, dumping, parsing and reading. A new field needs an entry in the key
// list and a value in fullPeer.
TEST(PeerRecord, PlainFormRoundTripsEveryFieldButOnlineInItsKeyOrder) {
  Peer original = fullPeer();
  // Set to true so the comparison further down can tell "not carried" from "happened to be false".
  original.online = true;
  const ordered_json plain = original.toJson();
  EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"id", "hash", "password", "username", "hostname", "platform",
                                                      "alias", "tags", "forceAlwaysRelay", "rdpPort", "rdpUsername",
                                                      "loginName", "device_group_name", "note", "same_server"}));
  // The two flags differ in form: the relay flag is written as the text "true" or "false", while
  // same_server is a real JSON boolean or null.
  EXPECT_EQ(plain["forceAlwaysRelay"], "true");
  EXPECT_EQ(plain["same_server"], false);

  // Through the text form, as the core and the caches carry it.
  const auto back = Peer::fromJson(json::parse(plain.dump()));
  // An assertion rather than an expectation, because dereferencing an empty optional below would
  // be undefined.
  ASSERT_TRUE(back.has_value());
  Peer expected = original;
  // The one difference allowed between what was written and what is read back.
  expected.online = false;
  EXPECT_EQ(*back, expected);

  // An absent same-server value is written as null and reads back as absent.
  Peer bare = Peer::fromId(QStringLiteral("7"));
  EXPECT_TRUE(bare.toJson()["same_server"].is_null());
  EXPECT_EQ(bare.toJson()["tags"].dump(), "[]");
  EXPECT_EQ(bare.toJson()["forceAlwaysRelay"], "false");
  // An optional compares equal to a plain value only if it holds one, so this line also fails when
  // the read itself fails.
  EXPECT_EQ(Peer::fromJson(json::parse(bare.toJson().dump())), bare);
}

// The custom form takes a flag that adds the hash as its last key; without it the hash does not
// leave the record. The group form carries the login name and device group in place of alias and
// tags.
TEST(PeerRecord, CustomAndGroupCacheFormsHoldTheirKeysInOrder) {
  const Peer p = fullPeer();
  EXPECT_EQ(keysOf(p.toCustomJson(false)),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags"}));
  const ordered_json personal = p.toCustomJson(true);
  EXPECT_EQ(keysOf(personal),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags", "hash"}));
  EXPECT_EQ(personal["hash"], "h4sh");

  const ordered_json group = p.toGroupCacheJson();
  EXPECT_EQ(keysOf(group),
            (std::vector<std::string>{"id", "username", "hostname", "platform", "loginName", "device_group_name"}));
  // The group form lacks several keys of the plain form, yet the same reader accepts it: the
  // absent alias and hash come back as empty texts rather than as a failure.
  const auto back = Peer::fromJson(json::parse(group.dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->loginName, QStringLiteral("owner"));
  EXPECT_EQ(back->deviceGroupName, QStringLiteral("lab"));
  EXPECT_TRUE(back->alias.isEmpty());
  EXPECT_TRUE(back->hash.isEmpty());
}

// Absent keys and nulls give defaults. A wrong type has no single outcome: it fails the read for
// the id, host name, device group, tag list and same_server, but is passed over for the relay
// flag, the note and single tags.
TEST(PeerRecord, ReadingToleratesMissingValuesAndRejectsWrongTypes) {
  struct Case {
    const char *name;
    const char *json;
    bool reads;
    const char *errorMentions;  // when the read fails
    // Left empty in the rows that fail. Calling an empty std::function throws, so it may be called
    // only once a peer has been read.
    std::function<void(const Peer &)> check;
  };
  const Case cases[] = {
      {"empty object gives the empty peer", "{}", true, "",
       [](const Peer &p) { EXPECT_EQ(p, Peer()); }},
      {"nulls read as defaults", R"({"id":null,"tags":null,"alias":null,"same_server":null})", true, "",
       [](const Peer &p) { EXPECT_EQ(p, Peer()); }},
      {"relay flag as JSON true reads off", R"({"id":"1","forceAlwaysRelay":true})", true, "",
       [](const Peer &p) { EXPECT_FALSE(p.forceAlwaysRelay); }},
      {"relay flag as text true reads on", R"({"id":"1","forceAlwaysRelay":"true"})", true, "",
       [](const Peer &p) {
         EXPECT_TRUE(p.forceAlwaysRelay);
         EXPECT_EQ(p.toJson()["forceAlwaysRelay"], "true");
       }},
      {"note of another type reads empty", R"({"id":"1","note":42})", true, "",
       [](const Peer &p) { EXPECT_TRUE(p.note.isEmpty()); }},
      {"online is never read", R"({"id":"1","online":true})", true, "",
       [](const Peer &p) { EXPECT_FALSE(p.online); }},
      {"tags that are not texts are left out", R"({"id":"1","tags":["a",3,null,"b"]})", true, "",
       [](const Peer &p) { EXPECT_EQ(p.tags, (QStringList{QStringLiteral("a"), QStringLiteral("b")})); }},
      {"numeric id fails", R"({"id":123})", false, "id", {}},
      {"host name of another type fails", R"({"id":"1","hostname":["x"]})", false, "hostname", {}},
      {"device group of another type fails", R"({"id":"1","device_group_name":1})", false, "device_group_name", {}},
      {"tags that are not a list fail", R"({"id":"1","tags":"work"})", false, "tags", {}},
      {"same_server of another type fails", R"({"id":"1","same_server":"yes"})", false, "same_server", {}},
      {"a list is not a record", R"([1,2])", false, "object", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    // The texts in the table are all well-formed JSON, so parse does not throw and a failure comes
    // from fromJson alone.
    const auto peer = Peer::fromJson(json::parse(c.json), &error);
    // Stops at a mismatch; otherwise a row expected to fail that did read would go on to call its
    // empty check.
    ASSERT_EQ(peer.has_value(), c.reads) << error.toStdString();
    if (peer) {
      c.check(*peer);
    } else {
      // The message has to name the offending key, or "object" when the value is not an object at
      // all, so that a bad record can be traced from the log.
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorMentions))) << error.toStdString();
    }
  }
}

// With an empty alias getId falls back to the id itself; once an alias is set, the result is no
// longer usable as the peer's key.
TEST(PeerRecord, GetIdPrefersTheAlias) {
  Peer p = Peer::fromId(QStringLiteral("123"));
  EXPECT_EQ(p.getId(), QStringLiteral("123"));
  p.alias = QStringLiteral("Office");
  EXPECT_EQ(p.getId(), QStringLiteral("Office"));
}
