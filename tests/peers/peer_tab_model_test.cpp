// The peer panel's tabs: what the stored options restore, what the model writes back, and the
// multi-selection of peer cards.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "log.h"
#include "models/native_model.h"
#include "models/peer_tab_model.h"

using nlohmann::json;

namespace {

// Takes tab numbers from first position to last, so order(3, 0, 1, 2, 4) means that tab 3 stands
// first.
std::array<int, 5> order(int a, int b, int c, int d, int e) { return {a, b, c, d, e}; }

// The ids are joined in the list's own order, so the comparisons check the sequence in which peers
// were selected as well as the set.
QString selectedIds(const QList<Peer> &peers) {
  QStringList out;
  for (const Peer &p : peers) out << p.id;
  return out.join(u',');
}

// Gives each test a window context bound to the scripted core, and a copy of the log lines. A test
// scripts the answers, builds a model on the context, then looks at the calls the core recorded.
class PeerTabModelTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Binding belongs to the context, not to the process: a model built on another, unbound
    // context does not reach this core, which one test below depends on.
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    logSink = cv::addLogSink([this](const QString &line) { logLines << line; });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to go before the fixture is destroyed; a later log
    // line would otherwise write into a dead object.
    cv::removeLogSink(logSink);
    CoreTest::TearDown();
  }

  // Scripts the three stored tab options, in the order the model reads them.
  void storeOptions(const std::string &visible, const std::string &order, const std::string &index) {
    // The answers are queued under the operation's name, not under the option's key. Each serves
    // one call, so they match up only while the model reads visibility, order and index in that
    // sequence.
    for (const auto &v : {visible, order, index}) core().script("get_local_ui_option", {{"value", v}, {"once", true}});
  }

  // The calls recorded during construction are dropped, so a test sees only what its own actions
  // cause. A test that wants to inspect the constructor's reads has to build the model directly.
  std::unique_ptr<PeerTabModel> make() {
    auto model = std::make_unique<PeerTabModel>(context);
    core().clearCalls();
    return model;
  }

  // Values come back in the order they were stored, so back() is the latest and size() counts the
  // writes to that key.
  std::vector<std::string> storedValues(const std::string &key) {
    std::vector<std::string> values;
    for (const json &args : core().callsOf("set_local_ui_option"))
      if (args["k"] == key) values.push_back(args["v"]);
    return values;
  }

  bool logged(const QString &text) const {
    return std::any_of(logLines.begin(), logLines.end(), [&](const QString &l) { return l.contains(text); });
  }

  // Ids run from p0 to p(n-1) and match the row numbers, which lets the range selections below be
  // read off directly.
  static QList<Peer> peers(int n) {
    QList<Peer> out;
    for (int i = 0; i < n; ++i) out << Peer::fromId(QStringLiteral("p%1").arg(i));
    return out;
  }

  // The models are local to the test bodies, so they are destroyed before the context they refer
  // to.
  cv::WindowContext context;
  QStringList logLines;
  int logSink = 0;
};

}  // namespace

// Each option is judged separately, so a bad order does not discard a good visibility list. Text
// that does not parse, a visibility value that is not a list and an order entry that is not a
// number are logged. A list of the wrong length, a repeated or unknown tab and a bad index fall
// back without a required log line.
TEST_F(PeerTabModelTest, StoredOptionsAreRestoredOnlyWhenWellFormed) {
  const std::array<bool, 5> all{true, true, true, true, true};
  const struct {
    const char *visible, *order, *index;
    std::array<bool, 5> expectVisible;
    std::array<int, 5> expectOrder;
    // With tabs 0 and 2 hidden, the order 4,3,2,1,0 and the index "2", the stored tab cannot be
    // current, so the first shown one in that order is taken: 4.
    int expectTab;
    const char *logs;  // a line the model must log, or nullptr
  } cases[] = {
      {"", "", "", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {R"([true,"x",false,true,true])", "", "1", {true, true, false, true, true}, order(0, 1, 2, 3, 4), 1, nullptr},
      {"[false,false,false,false]", "", "", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {R"({"0":false})", "", "", all, order(0, 1, 2, 3, 4), 0, "failed to get peer tab visible list:"},
      {"[true,", "", "", all, order(0, 1, 2, 3, 4), 0, "failed to get peer tab visible list:"},
      {"", "[4,3,2,1,0]", "2", all, order(4, 3, 2, 1, 0), 2, nullptr},
      {"", "[0,1,2,3,3]", "", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {"", "[0,1,2,3]", "", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {"", "[0,1,2,3,9]", "", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {"", R"([0,1,2,3,"4"])", "", all, order(0, 1, 2, 3, 4), 0, "failed to get peer tab order list: "},
      {"", "nope", "", all, order(0, 1, 2, 3, 4), 0, "failed to get peer tab order list: "},
      {"", "", "7", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {"", "", "-1", all, order(0, 1, 2, 3, 4), 0, nullptr},
      {"", "", "abc", all, order(0, 1, 2, 3, 4), 0, nullptr},
      // Tab 0 hidden: an invalid index falls to the first shown tab of the stored order.
      {"[false,true,true,true,true]", "[3,0,1,2,4]", "abc", {false, true, true, true, true}, order(3, 0, 1, 2, 4), 3,
       nullptr},
      {"[false,true,false,true,true]", "[4,3,2,1,0]", "2", {false, true, false, true, true}, order(4, 3, 2, 1, 0), 4,
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.visible) + " | " + c.order + " | " + c.index);
    // Answers left over from the previous row would be served first and shift this row's three
    // options.
    core().clearScripts();
    core().clearCalls();
    logLines.clear();
    storeOptions(c.visible, c.order, c.index);
    PeerTabModel model(context);
    std::vector<std::string> keys;
    for (const json &args : core().callsOf("get_local_ui_option")) keys.push_back(args["k"]);
    // Pins the read sequence that storeOptions depends on; if it changes, the other expectations
    // fail for a misleading reason.
    EXPECT_EQ(keys, (std::vector<std::string>{"peer-tab-visible", "peer-tab-order", "peer-tab-index"}));
    EXPECT_EQ(model.tabVisible(), c.expectVisible);
    EXPECT_EQ(model.tabOrder(), c.expectOrder);
    EXPECT_EQ(model.currentTab(), c.expectTab);
    if (c.logs) {
      EXPECT_TRUE(logged(QString::fromUtf8(c.logs))) << logLines.join(u'\n').toStdString();
    }
    EXPECT_TRUE(core().callsOf("set_local_ui_option").empty());  // reading stores nothing
  }
}

// The switches work on top of the stored visibility: one can take away a tab the user had shown.
// The discovery tab, number 2, has two independent switches, and disabling accounts removes both
// tabs 3 and 4.
TEST_F(PeerTabModelTest, BuildSwitchesDecideWhichTabsAreOffered) {
  const struct {
    const char *op;
    // A json value because the answers differ in type: the switches reply with a boolean, the
    // local option with the text "Y".
    json answer;
    std::array<bool, 5> enabled;
  } cases[] = {
      {"is_custom_client", true, {true, true, false, true, true}},
      {"main_get_local_option", "Y", {true, true, false, true, true}},  // "disable-discovery-panel"
      {"is_disable_ab", true, {true, true, true, false, true}},
      {"is_disable_group_panel", true, {true, true, true, true, false}},
      {"is_disable_account", true, {true, true, true, false, false}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    core().clearScripts();
    core().script(c.op, {{"value", c.answer}});
    // Stores everything as visible and tab 2 as current, so whatever is missing afterwards is due
    // to the switch alone.
    storeOptions("[true,true,true,true,true]", "", "2");
    PeerTabModel model(context);
    EXPECT_EQ(model.tabEnabled(), c.enabled);
    // A tab the build does not offer is never shown, whatever the stored visibility says.
    QList<int> shown;
    for (int i = 0; i < 5; ++i)
      if (c.enabled[i]) shown << i;
    // The order option is empty, so the default order applies and the expected tabs can be listed
    // in ascending order.
    EXPECT_EQ(model.visibleEnabledOrderedIndexs(), shown);
    // The stored index 2 survives while that tab is offered; otherwise the choice falls to tab 0,
    // the first of the default order.
    EXPECT_EQ(model.currentTab(), c.enabled[2] ? 2 : 0);
  }
}

// An error from the core must not stop the model from being built: a failed option gives its
// default, and a failed switch counts as not set, so tab 2 stays on offer.
TEST_F(PeerTabModelTest, FailedReadsKeepTheDefaults) {
  // Not limited to one use, so the reads of visibility, order and index all meet this error.
  core().script("get_local_ui_option", {{"error", {{"code", "x"}, {"message", "store unreadable"}}}});
  core().script("is_custom_client", {{"error", {{"code", "x"}, {"message", "no switch"}}}});
  PeerTabModel model(context);
  EXPECT_EQ(model.tabOrder(), order(0, 1, 2, 3, 4));
  EXPECT_EQ(model.tabEnabled()[2], true);
  EXPECT_EQ(model.currentTab(), 0);
  EXPECT_TRUE(logged(QStringLiteral("store unreadable")));

  // Without a bridge at all the model still starts, with defaults.
  cv::WindowContext bare;
  PeerTabModel unbound(bare);
  EXPECT_EQ(unbound.visibleEnabledOrderedIndexs(), (QList<int>{0, 1, 2, 3, 4}));
  unbound.setTabVisible(1, false);  // storing fails quietly
  // The flag changes in memory although it could not be stored.
  EXPECT_FALSE(unbound.tabVisible()[1]);
}

// Follows one model through a chain of changes, so each expectation builds on the state left by
// the steps above it.
TEST_F(PeerTabModelTest, SetTabVisibleStoresTheFlagsAndKeepsACurrentTabShown) {
  auto model = make();
  QSignalSpy changed(model.get(), &PeerTabModel::changed);

  model->setTabVisible(0, false);  // the current tab: the next shown one takes over
  EXPECT_EQ(model->currentTab(), 1);
  // The complete list of five flags is written on a change, not just the flag that moved.
  EXPECT_EQ(storedValues("peer-tab-visible"), std::vector<std::string>{"[false,true,true,true,true]"});
  EXPECT_EQ(changed.count(), 1);

  model->setTabVisible(0, false);  // unchanged
  model->setTabVisible(5, false);  // out of range
  model->setTabVisible(-1, true);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(storedValues("peer-tab-visible").size(), 1u);

  // Hiding the current tab each time pushes it along from 1 to 2, then 3, then 4.
  for (int tab : {1, 2, 3}) model->setTabVisible(tab, false);
  EXPECT_EQ(model->currentTab(), 4);
  model->setTabVisible(4, false);  // the last shown tab: nothing to move to
  // The current tab is then a hidden one, so callers cannot assume that currentTab is among the
  // visible indexes.
  EXPECT_EQ(model->currentTab(), 4);
  EXPECT_TRUE(model->visibleEnabledOrderedIndexs().isEmpty());

  model->setTabVisible(2, true);  // the only shown tab becomes current
  EXPECT_EQ(model->currentTab(), 2);
  EXPECT_EQ(storedValues("peer-tab-visible").back(), "[false,false,true,false,false]");
  // One signal for each real change: hiding tab 0, then 1, 2 and 3, then 4, and showing 2 again
  // makes six. The three ignored calls add none.
  EXPECT_EQ(changed.count(), 6);
}

// Positions count the shown tabs only, and the target is a gap measured before the move. From 0 to
// 3 puts tab 0 in front of tab 3, giving 1,2,0,3,4. With tab 2 hidden the shown ones are 0,1,3,4,
// so the same move lands in front of tab 4, giving 1,2,3,0,4. The target may equal the number of
// shown tabs, meaning the end; the source may not.
TEST_F(PeerTabModelTest, ReorderMovesTabsAmongTheShownOnesAndStoresTheOrder) {
  const struct {
    const char *visible;
    int from, to;
    std::array<int, 5> expect;
    const char *stored;  // nullptr: nothing stored, nobody told
  } cases[] = {
      {"", 0, 3, order(1, 2, 0, 3, 4), "[1,2,0,3,4]"},
      {"", 3, 0, order(3, 0, 1, 2, 4), "[3,0,1,2,4]"},
      {"", 4, 5, order(0, 1, 2, 3, 4), "[0,1,2,3,4]"},
      {"", 0, 1, order(0, 1, 2, 3, 4), "[0,1,2,3,4]"},  // no move, still stored
      {"[true,true,false,true,true]", 0, 3, order(1, 2, 3, 0, 4), "[1,2,3,0,4]"},
      {"[true,true,false,true,true]", 2, 1, order(0, 3, 1, 2, 4), "[0,3,1,2,4]"},
      {"", 5, 0, order(0, 1, 2, 3, 4), nullptr},
      {"", -1, 0, order(0, 1, 2, 3, 4), nullptr},
      {"", 0, 6, order(0, 1, 2, 3, 4), nullptr},
      {"", 1, -1, order(0, 1, 2, 3, 4), nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.visible) + " " + std::to_string(c.from) + "->" + std::to_string(c.to));
    core().clearScripts();
    // The empty order makes each row start from 0,1,2,3,4.
    storeOptions(c.visible, "", "");
    auto model = make();
    QSignalSpy changed(model.get(), &PeerTabModel::changed);
    model->reorder(c.from, c.to);
    EXPECT_EQ(model->tabOrder(), c.expect);
    const auto stored = storedValues("peer-tab-order");
    if (c.stored) {
      // Exactly one write and one signal per accepted move, even when the order comes out the
      // same.
      EXPECT_EQ(stored, std::vector<std::string>{c.stored});
      EXPECT_EQ(changed.count(), 1);
    } else {
      EXPECT_TRUE(stored.empty());
      EXPECT_EQ(changed.count(), 0);
    }
  }
}

// The last selected id is the anchor: a shift selection covers the rows between it and the tapped
// peer. The state of the tapped peer decides whether that range is added or cleared.
TEST_F(PeerTabModelTest, SelectTogglesSinglePeersAndShiftRanges) {
  auto model = make();
  model->setCurrentTabCachedPeers(peers(10));
  // The list is taken over on a later turn of the event loop, and ranges are worked out from it,
  // so selecting before it arrives would find no rows.
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->currentTabCachedPeers().size() == 10; }));
  QSignalSpy changed(model.get(), &PeerTabModel::changed);

  const QList<Peer> list = peers(10);
  model->select(list[2]);  // outside multi-selection mode: nothing
  EXPECT_TRUE(model->selectedPeers().isEmpty());
  EXPECT_TRUE(model->lastSelectedId().isEmpty());
  EXPECT_EQ(changed.count(), 0);

  model->setMultiSelectionMode(true);
  const Peer stranger = Peer::fromId(QStringLiteral("elsewhere"));
  // The steps share one selection. After p9, shift on p4 covers rows 4 to 9 and appends the
  // missing ones in list order. After p3, shift on the already selected p9 clears rows 3 to 9 and
  // leaves p2.
  const struct {
    const char *name;
    bool shift;
    Peer peer;
    const char *selected;
  } steps[] = {
      {"tap selects", false, list[2], "p2"},
      {"tap selects another", false, list[9], "p2,p9"},
      {"shift range upwards, no duplicates", true, list[4], "p2,p9,p4,p5,p6,p7,p8"},
      {"shift range of two", true, list[3], "p2,p9,p4,p5,p6,p7,p8,p3"},
      {"shift on a selected peer clears the range", true, list[9], "p2"},
      {"peer not listed: single toggle", true, stranger, "p2,elsewhere"},
      {"anchor not listed: single toggle", true, list[5], "p2,elsewhere,p5"},
      {"tap on a selected peer deselects it", false, list[2], "elsewhere,p5"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    model->setShiftDown(s.shift);
    model->select(s.peer);
    EXPECT_EQ(selectedIds(model->selectedPeers()), QString::fromUtf8(s.selected));
    // The anchor moves to the tapped peer even when the tap deselects it or when it is not in the
    // list.
    EXPECT_EQ(model->lastSelectedId(), s.peer.id);
  }
  // Six peers five rows apart: all six end up selected.
  model->setShiftDown(false);
  // Leaving the mode drops selection and anchor, so the next part starts from nothing.
  model->setMultiSelectionMode(false);
  model->setMultiSelectionMode(true);
  model->select(list[1]);
  model->setShiftDown(true);
  model->select(list[6]);
  EXPECT_EQ(selectedIds(model->selectedPeers()), QStringLiteral("p1,p2,p3,p4,p5,p6"));

  model->selectAll();
  EXPECT_EQ(model->selectedPeers().size(), 10);
  model->setMultiSelectionMode(false);
  EXPECT_TRUE(model->selectedPeers().isEmpty());
  EXPECT_TRUE(model->lastSelectedId().isEmpty());
}

// Covers which changes are announced; a signal for each store would make the panel refresh without
// a visible difference.
TEST_F(PeerTabModelTest, ShiftAndCachedPeersNotifyOnlyWhenItMatters) {
  auto model = make();
  QSignalSpy changed(model.get(), &PeerTabModel::changed);
  model->setShiftDown(true);  // recorded, but nobody is told outside multi-selection mode
  EXPECT_TRUE(model->isShiftPressed());
  EXPECT_EQ(changed.count(), 0);
  model->setMultiSelectionMode(true);
  // Shift is already down, so this repeat changes nothing and is not announced.
  model->setShiftDown(true);
  model->setShiftDown(false);
  EXPECT_EQ(changed.count(), 2);  // the mode switch and the release

  changed.clear();
  model->setCurrentTabCachedPeers(peers(3));
  EXPECT_TRUE(model->currentTabCachedPeers().isEmpty());  // deferred to the next turn
  ASSERT_TRUE(cvtest::waitUntil([&] { return changed.count() == 1; }));
  // Only the step between an empty and a non-empty list is announced, since going from three peers
  // to five does not change that answer.
  model->setCurrentTabCachedPeers(peers(5));  // still non-empty: stored silently
  QCoreApplication::processEvents();
  EXPECT_EQ(model->currentTabCachedPeers().size(), 5);
  EXPECT_EQ(changed.count(), 1);
  model->setCurrentTabCachedPeers({});
  ASSERT_TRUE(cvtest::waitUntil([&] { return changed.count() == 2; }));

  model->setCurrentTab(3);
  model->setCurrentTab(3);
  // The list appearing, the list emptying and one tab switch make three; the second call with the
  // same tab adds nothing.
  EXPECT_EQ(changed.count(), 3);
  EXPECT_TRUE(core().callsOf("set_local_ui_option").empty());  // the panel stores the index itself
}
