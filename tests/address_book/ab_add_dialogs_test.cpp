// The panel's "Add ID" and "Add Tag" dialogs typed into for real against the loopback account server.
#include "ab_fixture.h"
#include "common/widgets/ab_add_dialogs.h"

namespace {

using abtest::AbUiTest;
using nlohmann::json;

TEST(AbAddTagText, SplitsAtBlanksCommasAndSemicolonsAndFindsTheReservedName) {
  EXPECT_EQ(splitTypedTags(QStringLiteral("a, b;c  d")),
            (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
  EXPECT_EQ(splitTypedTags(QStringLiteral(" x\ny,,x ")), (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")}));
  EXPECT_EQ(reservedTagAmong({QStringLiteral("x"), QStringLiteral("Untagged")}, QStringLiteral("Ohne")), QStringLiteral("Untagged"));
  EXPECT_EQ(reservedTagAmong({QStringLiteral("Ohne")}, QStringLiteral("Ohne")), QStringLiteral("Ohne"));
  EXPECT_EQ(reservedTagAmong({QStringLiteral("untagged")}, QStringLiteral("Untagged")), QString());
}

class AbAddDialogsTest : public AbUiTest {
 protected:
  std::vector<json> added() { return requestsOf("POST", "/api/ab/peer/add/"); }
};

TEST_F(AbAddDialogsTest, AddIdTakesTheIdWithoutBlanksAndRefusesOneTheBookHas) {
  book("My address book", {{"peers", json::array({{{"id", "555"}}})}, {"tags", json::array({{{"name", "work"}}})}});
  pull();
  struct Case {
    const char *name;
    QString typed;
    QString error;       // under the ID field; the dialog stays
    std::string sentId;  // empty: nothing sent
  } cases[] = {
      {"grouped id", QStringLiteral("123 456 789"), QString(), "123456789"},
      {"empty", QString(), QString(), ""},
      {"blanks only", QStringLiteral("   "), QString(), ""},
      {"already in the book", QStringLiteral("555"), QStringLiteral("ID already exists"), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clearRequests();
    addIdToCurrentAb(w->ctx);
    ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
    EXPECT_FALSE(dialogShown(QStringLiteral("cvAbAddPassword")));  // a personal book keeps no password
    EXPECT_FALSE(dialogShown(QStringLiteral("cvAbShareWarning")));
    typeInto(QStringLiteral("cvAbAddId"), c.typed);
    if (!c.sentId.empty()) {
      typeInto(QStringLiteral("cvAbAddAlias"), QStringLiteral("  Box "));
      click(shown<AddressBookTag>(QStringLiteral("cvAbTag")));
    }
    clickButton(QStringLiteral("cvAbAddIdOk"));
    if (!c.error.isEmpty()) {
      cvtest::waitUntil([&] { return errorUnder(QStringLiteral("cvAbAddId")) == c.error; });
      EXPECT_EQ(errorUnder(QStringLiteral("cvAbAddId")), c.error);
      EXPECT_TRUE(dialogShown(QStringLiteral("cvAddIdDialog")));
      dialogs().dismissAll();
      requestsHaveGoneOut();
      EXPECT_TRUE(added().empty());
      continue;
    }
    ASSERT_TRUE(waitGone(QStringLiteral("cvAddIdDialog")));
    if (c.sentId.empty()) {
      requestsHaveGoneOut();
      EXPECT_TRUE(added().empty());
      continue;
    }
    ASSERT_TRUE(cvtest::waitUntil([&] { return !added().empty(); }, 30000));
    const json body = added()[0]["body"];
    EXPECT_EQ(body["id"], c.sentId);
    EXPECT_EQ(body["alias"], "Box");
    EXPECT_EQ(body["tags"], json::array({"work"}));
    EXPECT_FALSE(body.contains("password"));
  }
}

TEST_F(AbAddDialogsTest, ASharedBookAsksForThePasswordAndWarns) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  addIdToCurrentAb(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
  EXPECT_TRUE(dialogShown(QStringLiteral("cvAbShareWarning")));
  typeInto(QStringLiteral("cvAbAddId"), QStringLiteral("888"));
  typeInto(QStringLiteral("cvAbAddPassword"), QStringLiteral("CrewPw-1"));
  clickButton(QStringLiteral("cvAbAddIdOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddIdDialog")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("POST", "/api/ab/peer/add/g-crew").empty(); }, 30000));
  EXPECT_TRUE(requestsOf("POST", "/api/ab/peer/add/g-crew")[0]["body"].contains("password"));
  EXPECT_FALSE(logged(QStringLiteral("CrewPw-1")));
}

TEST_F(AbAddDialogsTest, AddTagSendsEachPieceAndRefusesTheReservedName) {
  pull();
  abAddTag(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddTagDialog")));
  typeInto(QStringLiteral("cvAbAddTagField"), QStringLiteral("x Untagged"));
  clickButton(QStringLiteral("cvAbAddTagOk"));
  EXPECT_EQ(toasts(true), QStringList{QStringLiteral("Tag name cannot be \"Untagged\"")});
  EXPECT_TRUE(dialogShown(QStringLiteral("cvAddTagDialog")));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvAbAddTagField"))->text(), QStringLiteral("x Untagged"));
  EXPECT_FALSE(shown<QProgressBar>(QStringLiteral("cvAbBusy")));
  requestsHaveGoneOut();
  EXPECT_TRUE(requestsOf("POST", "/api/ab/tag/add/").empty());

  clearField(QStringLiteral("cvAbAddTagField"));
  shown<QLineEdit>(QStringLiteral("cvAbAddTagField"))->clear();
  typeInto(QStringLiteral("cvAbAddTagField"), QStringLiteral("a, b;c  d"));
  clickButton(QStringLiteral("cvAbAddTagOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddTagDialog")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return requestsOf("POST", "/api/ab/tag/add/").size() == 4; }, 30000));
  QStringList names;
  for (const json &r : requestsOf("POST", "/api/ab/tag/add/")) names << QString::fromStdString(r["body"]["name"].get<std::string>());
  EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));

  // Escape closes without a change.
  abAddTag(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddTagDialog")));
  typeInto(QStringLiteral("cvAbAddTagField"), QStringLiteral("late"));
  key(shown<QLineEdit>(QStringLiteral("cvAbAddTagField")), Qt::Key_Escape);
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddTagDialog")));
  requestsHaveGoneOut();
  EXPECT_EQ(requestsOf("POST", "/api/ab/tag/add/").size(), 4u);
}

}  // namespace
