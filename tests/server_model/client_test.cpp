// Reading and writing the connected-client record.
#include <gtest/gtest.h>

#include "models/client.h"

using nlohmann::json;

namespace {

// The record that the tests start from, with every key present; each test edits its own copy.
// Flags are mixed so that many mix-ups show: in_voice_call is false while incoming_voice_call is
// true, so reading one for the other fails.
json fullRecord() {
  return json{{"id", 7},           {"authorized", true},  {"is_file_transfer", false}, {"is_view_camera", false},
              {"is_terminal", false}, {"port_forward", ""}, {"name", "Ann"},          {"avatar", "data:image/png;base64,AA"},
              {"peer_id", "123456789"}, {"keyboard", true},  {"clipboard", true},        {"audio", false},
              {"file", true},         {"restart", false},    {"recording", true},       {"block_input", false},
              {"privacy_mode", true}, {"disconnected", false}, {"from_switch", true},   {"in_voice_call", false},
              {"incoming_voice_call", true}};
}

TEST(ClientJson, ReadsEveryFieldAndWritesThemBackInOrder) {
  auto c = Client::fromJson(fullRecord());
  EXPECT_EQ(c->id, 7);
  EXPECT_TRUE(c->authorized);
  EXPECT_EQ(c->name, QStringLiteral("Ann"));
  EXPECT_EQ(c->peerId, QStringLiteral("123456789"));
  EXPECT_EQ(c->avatar, QStringLiteral("data:image/png;base64,AA"));
  EXPECT_TRUE(c->keyboard && c->clipboard && c->file && c->recording && c->privacyMode && c->fromSwitch &&
              c->incomingVoiceCall);
  EXPECT_FALSE(c->audio || c->restart || c->blockInput || c->disconnected || c->inVoiceCall);
  // The record has no key for the unread count, so a client just read starts at zero.
  EXPECT_EQ(c->unreadChatMessageCount.value(), 0);

  // A nonzero count makes sure that its absence from the output isn't just a zero being left out.
  c->unreadChatMessageCount.set(3);
  // ordered_json keeps insertion order, whereas plain json sorts its keys and would hide the order
  // being checked.
  const nlohmann::ordered_json out = c->toJson();
  std::vector<std::string> keys;
  for (const auto &[k, v] : out.items()) keys.push_back(k);
  const std::vector<std::string> expected{"id",         "authorized",   "is_file_transfer", "is_view_camera",
                                          "is_terminal", "port_forward", "name",             "avatar",
                                          "peer_id",    "keyboard",     "clipboard",        "audio",
                                          "file",       "restart",      "recording",        "block_input",
                                          "privacy_mode", "disconnected", "from_switch",    "in_voice_call",
                                          "incoming_voice_call"};
  EXPECT_EQ(keys, expected);  // the unread count stays out
  // Parsing back into plain json compares keys and values regardless of order, so this line covers
  // the content and the key list above covers the order.
  EXPECT_EQ(json::parse(out.dump()), fullRecord());
}

// Each case makes one kind of change to a full record, so a rejection can be traced to that
// change. Absent and null are equally accepted for the three optional keys, but a value of the
// wrong type is refused even there.
TEST(ClientJson, OptionalKeysDefaultAndOthersAreRequiredWithTheirType) {
  struct Case {
    const char *what;
    std::function<void(json &)> edit;
    bool accepted;
  };
  // The out-of-range id is 1 shifted left by 40, or 1099511627776, which is still an integer but
  // too large for 32 bits. It must be refused rather than cut down to its low bits, which are all
  // zero.
  const Case cases[] = {
      {"is_terminal, avatar and privacy_mode absent",
       [](json &j) {
         j.erase("is_terminal");
         j.erase("avatar");
         j.erase("privacy_mode");
       },
       true},
      {"is_terminal, avatar and privacy_mode null",
       [](json &j) { j["is_terminal"] = j["avatar"] = j["privacy_mode"] = nullptr; }, true},
      {"extra keys", [](json &j) { j["os"] = "linux", j["extra"] = json::array({1, 2}); }, true},
      {"id as text", [](json &j) { j["id"] = "7"; }, false},
      {"id out of range", [](json &j) { j["id"] = 1LL << 40; }, false},
      {"peer_id absent", [](json &j) { j.erase("peer_id"); }, false},
      {"name null", [](json &j) { j["name"] = nullptr; }, false},
      {"keyboard as text", [](json &j) { j["keyboard"] = "true"; }, false},
      {"is_terminal as number", [](json &j) { j["is_terminal"] = 1; }, false},
      {"avatar as number", [](json &j) { j["avatar"] = 5; }, false},
      {"not an object", [](json &j) { j = json::array(); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    json j = fullRecord();
    c.edit(j);
    if (c.accepted) {
      std::shared_ptr<Client> client;
      // A throw here ends the test at once, so the null client is never dereferenced on the next
      // line.
      ASSERT_NO_THROW(client = Client::fromJson(j));
      EXPECT_EQ(client->id, 7);
    } else {
      EXPECT_THROW(Client::fromJson(j), ClientJsonError);
    }
  }
  // The table only shows that a record without these keys is accepted; this part checks the values
  // they fall back to. privacy_mode is true in the full record, so false here can only be the
  // default.
  json stripped = fullRecord();
  stripped.erase("is_terminal");
  stripped.erase("avatar");
  stripped.erase("privacy_mode");
  auto c = Client::fromJson(stripped);
  EXPECT_FALSE(c->isTerminal);
  EXPECT_TRUE(c->avatar.isEmpty());
  EXPECT_FALSE(c->privacyMode);

  // Malformed text must surface as the same exception type as a badly shaped record, so callers
  // can catch one type for both.
  EXPECT_THROW(Client::fromJsonText(QStringLiteral("{not json")), ClientJsonError);
}

TEST(ClientJson, TypeTakesTheFirstKindThatApplies) {
  struct Case {
    bool file, camera, terminal;
    const char *portForward;
    ClientType type;
  };
  // Rows with several kinds set fix the precedence: file wins over a port forward, camera over
  // terminal, and terminal over a port forward. With no flag set, the port_forward text decides:
  // empty gives remote, "localhost:3389" gives portForward.
  const Case cases[] = {
      {false, false, false, "", ClientType::remote},
      {true, false, false, "localhost:22", ClientType::file},
      {false, true, true, "", ClientType::camera},
      {false, false, true, "localhost:22", ClientType::terminal},
      {false, false, false, "localhost:3389", ClientType::portForward},
  };
  for (const auto &c : cases) {
    json j = fullRecord();
    j["is_file_transfer"] = c.file;
    j["is_view_camera"] = c.camera;
    j["is_terminal"] = c.terminal;
    j["port_forward"] = c.portForward;
    EXPECT_EQ(Client::fromJson(j)->type(), c.type) << j.dump();
  }
}

}  // namespace
