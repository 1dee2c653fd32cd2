// The tab list and its selection rules.
#include <QSignalSpy>

#include "core_fixture.h"
#include "desktop/widgets/tab_controller.h"
#include "models/native_model.h"

namespace {

// The label is the key too, so a test can tell a stored record from a later one with the same key
// by giving the later one another label.
TabInfo tab(const QString &key, QWidget *page = nullptr) {
  TabInfo t;
  t.key = key;
  t.label = key;
  t.page = page;
  return t;
}

class TabControllerTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    controller.onSelected = [this](const QString &k) { selectedKeys << k; };
    // Each removal is logged as index and key in one string, such as "0 only", so a single
    // comparison checks both arguments and the number of calls.
    controller.onRemoved = [this](int i, const QString &k) { removed << QStringLiteral("%1 %2").arg(i).arg(k); };
  }
  void addAll(const QStringList &keys) {
    for (const auto &k : keys) controller.add(tab(k));
  }
  QStringList keys() const {
    QStringList out;
    for (const auto &t : controller.tabs()) out << t.key;
    return out;
  }

  // Declared before the controller, which takes its address: members are built in this order and
  // destroyed in reverse, so the context outlives the controller.
  cv::WindowContext context{3};
  DesktopTabController controller{DesktopTabType::remoteScreen, &context};
  QStringList selectedKeys, removed;
};

TEST_F(TabControllerTest, RemovingATabMovesTheSelectionByTheRule) {
  // expectSelected is an index into the list as it stands after the removal, not before it.
  struct Case {
    int selected, removeIndex, expectSelected;
    const char *why;
  };
  // In the fourth row C is selected and D is removed: A, B, C remain and index 1 is B, so the
  // selection moves although the selected tab was not the one removed.
  const Case cases[] = {
      {2, 0, 1, "a tab left of the selection: the selected tab stays selected"},
      {2, 1, 1, "a tab left of the selection: the selected tab stays selected"},
      {2, 2, 0, "the selected tab, not the last: the first tab"},
      {2, 3, 1, "the last tab: one to the left of the selection"},
      {0, 0, 0, "the first and selected tab"},
      {1, 2, 0, "a tab right of the selection, not the last: the first tab"},
  };
  const QStringList all{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    controller.clear();
    addAll(all);
    controller.jumpTo(c.selected, false);
    // Filling the list and jumping may log calls of their own; clearing here leaves only what
    // remove() causes.
    selectedKeys.clear();
    removed.clear();
    controller.remove(c.removeIndex);
    EXPECT_EQ(controller.selected(), c.expectSelected);
    EXPECT_EQ(controller.length(), 3);
    QStringList rest = all;
    rest.removeAt(c.removeIndex);
    // Exactly one call is expected, even when the selected tab itself stays the same, and its key
    // is looked up in the shortened list.
    EXPECT_EQ(selectedKeys, QStringList{rest[c.expectSelected]});
    EXPECT_EQ(removed, QStringList{QStringLiteral("%1 %2").arg(c.removeIndex).arg(all[c.removeIndex])});
  }
}

TEST_F(TabControllerTest, EdgesOfRemoveCloseByAndClear) {
  controller.add(tab(QStringLiteral("only")));
  selectedKeys.clear();
  controller.remove(0);
  // Index 0 with an empty list: a selected index alone does not prove that a tab exists.
  EXPECT_EQ(controller.selected(), 0);
  EXPECT_EQ(controller.length(), 0);
  EXPECT_TRUE(selectedKeys.isEmpty());  // no tab to select
  EXPECT_EQ(removed, QStringList{QStringLiteral("0 only")});

  addAll({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
  removed.clear();
  // An index outside the list, on either side, changes nothing and calls nothing.
  controller.remove(5);
  controller.remove(-1);
  EXPECT_EQ(controller.length(), 3);
  EXPECT_TRUE(removed.isEmpty());

  // jumpTo past the end: selection moves, nothing is called.
  selectedKeys.clear();
  EXPECT_TRUE(controller.jumpTo(7));
  EXPECT_EQ(controller.selected(), 7);
  EXPECT_TRUE(selectedKeys.isEmpty());
  // A negative index is refused and the earlier 7 stands, unlike an index past the end.
  EXPECT_FALSE(controller.jumpTo(-1));
  EXPECT_EQ(controller.selected(), 7);
  controller.closeBy();  // selection past the end: nothing
  EXPECT_EQ(controller.length(), 3);

  // Closing by key works while the selection still points past the end.
  controller.closeBy(QStringLiteral("B"));
  EXPECT_EQ(keys(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
  controller.closeBy(QStringLiteral("nope"));
  EXPECT_EQ(controller.length(), 2);

  controller.jumpTo(1);
  removed.clear();
  controller.clear();
  EXPECT_EQ(controller.length(), 0);
  // clear() empties the list without reporting removals and leaves the selected index where it
  // was.
  EXPECT_EQ(controller.selected(), 1);
  EXPECT_TRUE(removed.isEmpty());
}

TEST_F(TabControllerTest, AddingAnExistingKeySelectsItAndKeepsTheOldRecord) {
  auto *oldPage = new QWidget();
  // The QPointer turns null when its widget is deleted, which is how the test sees the page go.
  auto *newPage = new QPointer<QWidget>(new QWidget());
  controller.add(tab(QStringLiteral("A"), oldPage));
  controller.add(tab(QStringLiteral("B")));
  EXPECT_EQ(controller.selected(), 1);
  selectedKeys.clear();
  TabInfo again = tab(QStringLiteral("A"), *newPage);
  again.label = QStringLiteral("new label");
  controller.add(again);
  EXPECT_EQ(controller.selected(), 0);
  EXPECT_EQ(controller.length(), 2);
  EXPECT_EQ(controller.tabs()[0].label, QStringLiteral("A"));
  EXPECT_EQ(controller.widget(QStringLiteral("A")), oldPage);
  EXPECT_TRUE(selectedKeys.isEmpty());  // not called in an ordinary build
  // No event loop runs here, so deletions queued by deleteLater() have to be delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(newPage->isNull());  // the dropped page is disposed
  delete newPage;

  // In a build that only accepts incoming connections, adding calls onSelected as well.
  core().script("is_incoming_only", {{"value", true}});
  controller.add(tab(QStringLiteral("C")));
  EXPECT_EQ(selectedKeys, QStringList{QStringLiteral("C")});
}

TEST_F(TabControllerTest, SelectionMovesThePagesAFixedDelayLater) {
  QSignalSpy moves(&controller, &DesktopTabController::moveTo);
  addAll({QStringLiteral("A"), QStringLiteral("B")});
  EXPECT_TRUE(controller.jumpToByKey(QStringLiteral("A")));
  EXPECT_FALSE(controller.jumpToByKey(QStringLiteral("Z")));
  // Nothing has moved yet. Three moves are due: one for each of the two adds and one for the jump
  // to A; the failed jump to Z adds none.
  EXPECT_EQ(moves.count(), 0);
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(cvtest::waitUntil([&] { return moves.count() == 3; }, 30000));
  EXPECT_GE(t.elapsed(), 90);
  // The last move carries index 0, the place of A, which was selected last.
  EXPECT_EQ(moves.last().at(0).toInt(), 0);

  // By key and display: the session pages tell which display each tab shows.
  controller.add(tab(QStringLiteral("A")));
  // A is said to show display 1, so asking for A with display 2 must fail although the key exists.
  controller.displayOfTab = [](const TabInfo &t, bool) -> std::optional<int> { return t.key == QStringLiteral("A") ? 1 : 0; };
  EXPECT_TRUE(controller.jumpToByKeyAndDisplay(QStringLiteral("A"), 1));
  EXPECT_FALSE(controller.jumpToByKeyAndDisplay(QStringLiteral("A"), 2));
}

}  // namespace
