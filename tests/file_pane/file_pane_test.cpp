// A browser pane over real widgets: column widths and divider drags, clicks and keys on the rows,
// type-ahead, breadcrumbs, the header sort, the context menu and the folder dialog. The side behind
// the pane is an in-memory one that records what the pane asked.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "common/my_theme.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/popup_menu.h"
#include "core_fixture.h"
#include "drawn_colors.h"
#include "desktop/widgets/file_manager_view.h"
#include "fake_side.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "overlay_host.h"
#include "window_context.h"

namespace {

// Drives a FileManagerView with synthetic mouse and key events and checks what reached the
// RecordingSide, the selection, the menus and the painted pixels. A test fills the folder with
// side.show(), acts through the helpers or the pane's own widgets, then reads side.calls,
// side.sent or selected(). The pane's clock is the fixture's now, so double clicks and type-ahead
// pauses follow the steps a test adds and not real time. Menus are waited for with menuRows()
// before a row is pressed.
class FilePaneTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ctx.attach(&window);
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    installOverlaySessionPrompts(ctx);
    session = FFI::create(ctx);
    window.resize(1000, 700);
    auto *lay = new QVBoxLayout(&window);
    view = new FileManagerView(ctx, side, session);
    // Time moves only when a test or helper adds to now. A click 100 after the last is thus inside
    // the 500 set below and one 600 after is outside it, however slowly the machine runs.
    view->clock = [this] { return now; };
    view->doubleClickTime = [] { return 500; };
    lay->addWidget(view);
    window.show();
    logSink = cv::addLogSink([this](const QString &line) { logs << line; });
  }
  void TearDown() override {
    // The sink's lambda writes into logs, so it has to go before the fixture's members do.
    cv::removeLogSink(logSink);
    // Adding the view to the layout made the window its parent, but the window outlives TearDown
    // while the session and the core do not. Deleting a child also takes it out of its parent, so
    // the window does not delete it a second time.
    delete view;
    session.reset();
    // Runs after the view and the session are gone but before the base class tears down, so
    // leftover tasks do not outlast this test.
    cvtest::drainPendingTasks();
    CoreTest::TearDown();
  }

  // Clicks row `row` of the list with the given keys, `stepMs` after the previous click.
  void clickRow(int row, Qt::KeyboardModifiers keys = {}, qint64 stepMs = 1000) {
    // The clock moves before the click, so stepMs is the gap the pane measures. The default of
    // 1000 is over the double-click time and keeps separate clicks from pairing; pass 100 for a
    // double click.
    now += stepMs;
    QTableView *list = view->listView();
    const QRect r = list->visualRect(list->model()->index(row, 0));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(r.isValid()) << "row " << row << " is in view";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, r.center());
  }
  // At the default step the letters follow closely enough to build up one prefix. A test adds 2000
  // to now first when it wants a new search. Keep chars within Latin-1, as toLatin1() turns other
  // characters into 0.
  void type(const QString &chars, qint64 stepMs = 100) {
    for (QChar c : chars) {
      now += stepMs;
      QTest::keyClick(view->listView(), c.toLatin1());
    }
  }
  QStringList selected() const { return side.selectedNames(); }
  // The rows of the open popup menu ("-" for a divider), once one is open.
  QStringList menuRows() {
    QStringList out;
    QWidget *barrier = nullptr;
    // If no menu opens in time, barrier stays null and the result is an empty list, so the
    // caller's comparison fails instead of the test crashing.
    cvtest::waitUntil([&] { return (barrier = openPopupBarrier(&window)) != nullptr; }, 30000);
    auto *body = barrier ? barrier->findChild<QWidget *>(QStringLiteral("cvPopupBody")) : nullptr;
    if (!body) return out;
    // Only direct children are read, in child order, which is the order the tests compare;
    // anything that is neither a divider nor a push button is skipped.
    for (QObject *o : body->children()) {
      if (o->objectName() == QLatin1String("cvMenuDivider")) out << QStringLiteral("-");
      else if (auto *row = qobject_cast<QPushButton *>(o)) {
        // The box is tried first because a row with a check box, such as Show Hidden Files, takes
        // its text from the box.
        if (auto *box = row->findChild<QCheckBox *>()) out << box->text();
        else if (auto *label = row->findChild<QLabel *>()) out << label->text();
      }
    }
    return out;
  }
  void pressMenuRow(const QString &text) {
    // Does not wait, so the menu must already be open; calling menuRows() first sees to that.
    QWidget *barrier = openPopupBarrier(&window);
    ASSERT_NE(barrier, nullptr);
    for (auto *row : barrier->findChildren<QPushButton *>())
      if (auto *label = row->findChild<QLabel *>(); label && label->text() == text) {
        QTest::mouseClick(row, Qt::LeftButton);
        // Leaves the loop at once, since the click may close the menu and take the remaining rows
        // in the list with it.
        return;
      }
    FAIL() << "no menu row " << text.toStdString();
  }
  void closeMenu() {
    // Clicks the corner of the barrier, away from the menu, and then waits until the barrier is
    // gone, so that a later menuRows() cannot read the old menu. With no menu open it does
    // nothing.
    if (QWidget *barrier = openPopupBarrier(&window)) QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(1, 1));
    cvtest::waitUntil([&] { return openPopupBarrier(&window) == nullptr; }, 30000);
  }

  QWidget window;
  cv::WindowContext ctx{7};
  // Members are destroyed in reverse order, so side goes before ctx and window. The view holds on
  // to side, which is why TearDown deletes it before the window could.
  cvtest::RecordingSide side{true};
  std::shared_ptr<FFI> session;
  FileManagerView *view = nullptr;
  qint64 now = 1'000'000;
  QStringList logs;
  int logSink = 0;
};

// A keyboard user sees where each Tab lands in the pane, in either theme. The list, which the
// pointer gives the focus to as it passes over it, is ringed only when Tab brought the focus.
TEST_F(FilePaneTest, EveryTabStopShowsThatItHasTheFocus) {
  window.activateWindow();
  // A widget has the focus only while its window is the active one, so nothing below means much if
  // activation fails.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTableView *list = view->listView();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MyTheme::applyTo(&window, dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    const QList<cvtest::TabStop> stops = cvtest::tabTourShowingFocus(view);
    // The list has to be among the stops; otherwise a pane whose list Tab cannot reach would pass.
    EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [&](const cvtest::TabStop &s) { return s.widget == list; }));
  }
  // The tour leaves the focus on some widget, so it is cleared before the reference picture is
  // taken. Both pictures are in the dark theme, the last one the loop applied, and differ only in
  // the focus given by the mouse.
  list->clearFocus();
  const QImage unfocused = list->grab().toImage();
  list->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(list->hasFocus());
  EXPECT_TRUE(list->grab().toImage() == unfocused);
}

TEST_F(FilePaneTest, ColumnsFollowTheWindowWidthAndRefuseADragToTheMinimum) {
  FileColumnWidths c;
  // Each column takes 11.5% of the window width and the minimum is a third of that: 1000 gives 115
  // and 38.33, 2000 gives 230 and 76.67.
  c.adjust(1000);
  EXPECT_DOUBLE_EQ(c.name, 115);
  EXPECT_DOUBLE_EQ(c.modified, 115);
  EXPECT_DOUBLE_EQ(c.size, 115);
  EXPECT_NEAR(c.minWidth, 38.33, 0.01);
  c.adjust(2000);
  EXPECT_DOUBLE_EQ(c.name, 230);
  EXPECT_DOUBLE_EQ(c.size, 230);
  EXPECT_NEAR(c.minWidth, 76.67, 0.01);

  // The pane in its 1000-px window, and a real drag of the first divider.
  view->handleColumnProportions(1000.0);
  ASSERT_NEAR(view->columns().minWidth, 38.33, 0.01);
  const double name = view->columns().name, modified = view->columns().modified;
  QWidget *divider = view->listHeader()->divider(0);
  // Press, move and release by hand. The move event names the left button as held, so it counts as
  // part of a drag, and as the press is at x 0, dx is the whole distance.
  auto drag = [&](int dx) {
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(0, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(dx, 5), divider->mapToGlobal(QPointF(dx, 5)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(divider, &move);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(dx, 5));
  };
  drag(20);
  EXPECT_DOUBLE_EQ(view->columns().name, name + 20);
  EXPECT_DOUBLE_EQ(view->columns().modified, modified - 20);
  EXPECT_DOUBLE_EQ(view->columns().name + view->columns().modified, name + modified) << "the sum stays";
  // Moving on so far that Modified would fall to the minimum: refused, not clipped.
  drag(static_cast<int>(std::ceil(view->columns().modified - view->columns().minWidth)));
  // With Modified at 95 and the minimum at 38.33, the room is 56.67 and the drag is rounded up to
  // 57. That would leave 38, so the whole move is dropped and Name stays at 135 instead of growing
  // to the limit.
  EXPECT_DOUBLE_EQ(view->columns().name, name + 20);
  EXPECT_DOUBLE_EQ(view->columns().modified, modified - 20);
  // The second divider is moved directly, because a mouse drag only has whole pixels. Landing
  // exactly on the minimum is refused as well, so a column always stays above it.
  EXPECT_FALSE(view->dragDivider(1, -(view->columns().modified - view->columns().minWidth)));
}

TEST_F(FilePaneTest, ClicksSelectToggleExtendAndOpen) {
  side.show(QStringLiteral("/d"), {QStringLiteral("a0/"), QStringLiteral("a1"), QStringLiteral("b2"), QStringLiteral("a3"),
                                   QStringLiteral("b4"), QStringLiteral("a5"), QStringLiteral("b6"), QStringLiteral("a7")});
  clickRow(2);
  EXPECT_EQ(selected(), QStringList{QStringLiteral("b2")});
  clickRow(7, Qt::ControlModifier);
  EXPECT_EQ(selected(), (QStringList{QStringLiteral("b2"), QStringLiteral("a7")}));
  // The range takes in what is already selected: with rows 2 and 7 selected, a click on row 4
  // between them fills rows 2 to 7 and does not cut the range short at 4.
  clickRow(4, Qt::ShiftModifier);
  EXPECT_EQ(selected().size(), 6) << "rows 2 to 7";
  clickRow(7, Qt::ControlModifier);
  EXPECT_FALSE(selected().contains(QStringLiteral("a7"))) << "Control removes a selected entry";

  // With the filter "a" the shown rows are a0 a1 a3 a5 a7: a Shift range is taken among them.
  view->onSearchText(QStringLiteral("a"));
  ASSERT_EQ(view->listModel()->rowCount(), 5);
  clickRow(1);                        // a1
  clickRow(3, Qt::ShiftModifier);     // a5
  // In the whole folder b2 and b4 lie between a1 and a5, so a range taken there would have brought
  // them in.
  EXPECT_EQ(selected(), (QStringList{QStringLiteral("a1"), QStringLiteral("a3"), QStringLiteral("a5")}));
  // With the filter gone, row numbers are folder positions again and row 5 is a5.
  view->onSearchText(QString());

  // A quick second click on the same row opens it (a file too); a third quick click again.
  side.calls.clear();
  clickRow(5, {}, 1000);
  clickRow(5, {}, 100);
  EXPECT_EQ(side.calls, QStringList{QStringLiteral("open /d/a5")});
  EXPECT_TRUE(selected().isEmpty()) << "opening clears the selection";
  // The click that opened the entry still counts as the first of the next pair, so no fourth click
  // is needed.
  clickRow(5, {}, 100);
  EXPECT_EQ(side.calls.size(), 2) << "a third quick click counts as a double click again";
  // Two quick clicks on different rows select the second one; a slow repeat only selects.
  side.calls.clear();
  clickRow(1, {}, 1000);
  clickRow(2, {}, 100);
  // The same row as the click before, but 600 later, which is past the 500 of a double click.
  clickRow(2, {}, 600);
  EXPECT_TRUE(side.calls.isEmpty());
  EXPECT_EQ(selected(), QStringList{QStringLiteral("b2")});
}

TEST_F(FilePaneTest, DrivesAreNeverSelectedAndOfferNoMenu) {
  side.show(QStringLiteral("/"), {QStringLiteral(":C:"), QStringLiteral(":D:")}, true);
  clickRow(0);
  clickRow(1, Qt::ShiftModifier);
  // Neither a plain click nor a Shift click takes a drive, so the two entries counted next come
  // from selectAll() alone.
  EXPECT_TRUE(selected().isEmpty());
  view->selectAll();
  EXPECT_EQ(side.selectedItems().items().size(), 2u) << "Select All takes the whole folder";
  EXPECT_FALSE(side.selectedItems().valid()) << "but only drives: nothing to send or delete";
  EXPECT_FALSE(view->deleteButton()->isEnabled());
  // The button is clicked rather than asked whether it is enabled, so the check holds however the
  // pane refuses to send.
  QTest::mouseClick(view->sendButton(), Qt::LeftButton);
  EXPECT_TRUE(side.sent.empty());
  EXPECT_FALSE(view->renameOffered(side.at(0)));
  // The fake gives each entry the same modified time, so the blank here comes from the entry being
  // a drive. This column holds a single space, while the size column holds an empty string.
  EXPECT_EQ(view->listModel()->data(view->listModel()->index(0, 1), Qt::DisplayRole).toString(), QStringLiteral(" "));
  EXPECT_EQ(view->listModel()->data(view->listModel()->index(0, 2), Qt::DisplayRole).toString(), QString());
}

TEST_F(FilePaneTest, RenameIsOfferedFromPeerVersion130AndNamesStayPlain) {
  side.show(QStringLiteral("/d"), {QStringLiteral("<b>bold</b>"), QStringLiteral("dir/")});
  // The limit includes 1.3.0 itself, with 1.2.9 just below it. An empty version counts as too old.
  struct Row {
    const char *version;
    bool offered;
  } rows[] = {{"1.3.0", true}, {"1.4.2", true}, {"1.2.9", false}, {"", false}};
  for (const Row &r : rows) {
    side.version = QString::fromLatin1(r.version);
    EXPECT_EQ(view->renameOffered(side.at(0)), r.offered) << r.version;
  }
  // A right click on a row of an older peer opens no menu; of a current one it offers Rename.
  side.version = QStringLiteral("1.2.0");
  QTableView *list = view->listView();
  const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
  EXPECT_EQ(view->contextMenuEntry(), nullptr);
  side.version = QStringLiteral("1.3.0");
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
  // Already set when the click returns, before the menu has been waited for.
  EXPECT_EQ(view->contextMenuEntry(), side.at(0));
  EXPECT_EQ(menuRows(), QStringList{QStringLiteral("Rename")});
  pressMenuRow(QStringLiteral("Rename"));
  // The side gets the raw name; only the tooltip is escaped.
  EXPECT_EQ(side.calls, QStringList{QStringLiteral("rename <b>bold</b>")});
  EXPECT_TRUE(cvtest::waitUntil([&] { return view->contextMenuEntry() == nullptr; })) << "the border goes with the menu";

  // The name cell shows the text; its tooltip is escaped so Qt cannot render the markup.
  const QModelIndex name = view->listModel()->index(0, 0);
  EXPECT_EQ(name.data(Qt::DisplayRole).toString(), QStringLiteral("<b>bold</b>"));
  const QString tip = name.data(Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;"))) << tip.toStdString();
  EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
  EXPECT_EQ(view->listModel()->index(1, 2).data(Qt::DisplayRole).toString(), QString()) << "a folder shows no size";
}

TEST_F(FilePaneTest, TypeAheadFindsEntriesOfTheWholeFolder) {
  side.show(QStringLiteral("/d"), {QStringLiteral("apple"), QStringLiteral("Archive/"), QStringLiteral("banana"),
                                   QStringLiteral("avocado"), QStringLiteral("Documents/"), QStringLiteral("dog"),
                                   QStringLiteral("mango")});
  // The prefix grows d, do, doc. Both Documents and dog fit the first two, and a search begun
  // afresh at each key would end on c, which no name begins with.
  type(QStringLiteral("doc"));
  EXPECT_EQ(selected(), QStringList{QStringLiteral("Documents")}) << "d-o-c finds a name in any case";
  // Without the pause the m would join the earlier letters and search for "docm".
  now += 2000;
  type(QStringLiteral("m"));
  EXPECT_EQ(selected(), QStringList{QStringLiteral("mango")}) << "after a pause m is searched alone";

  // The four letters below come 100 apart, close enough to form "aaaa", yet a repeated letter
  // steps to the next match instead. The step passes over banana, which contains an a but does not
  // begin with one, and the fourth goes back to apple.
  now += 2000;
  QStringList seen;
  for (int i = 0; i < 4; ++i) {
    type(QStringLiteral("a"));
    seen << selected().value(0);
  }
  EXPECT_EQ(seen, (QStringList{QStringLiteral("apple"), QStringLiteral("Archive"), QStringLiteral("avocado"),
                               QStringLiteral("apple")}))
      << "a a a moves on and wraps";
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) { return l.contains(QStringLiteral("restart search from head")); }));

  now += 2000;
  type(QStringLiteral("z"));
  // A search that finds nothing also drops the earlier selection, here apple.
  EXPECT_TRUE(selected().isEmpty()) << "no name begins with z";

  // An entry the filter hides is still found.
  view->onSearchText(QStringLiteral("an"));
  now += 2000;
  // The filter "an" leaves only banana and mango as rows. The search goes through the folder's
  // entries, so dog is selected without having a row.
  type(QStringLiteral("dog"));
  EXPECT_EQ(selected(), QStringList{QStringLiteral("dog")});
}

TEST_F(FilePaneTest, TypeAheadScrollsToARowAndToADriveWithoutSelectingIt) {
  QStringList names;
  // Padded to three digits, f000 to f199, so the first name beginning with "f1" is f100, at row
  // 100. The entry zeta comes last, at row 200.
  for (int i = 0; i < 200; ++i) names << QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
  names << QStringLiteral("zeta");
  side.show(QStringLiteral("/d"), names);
  QScrollBar *bar = view->listView()->verticalScrollBar();
  type(QStringLiteral("f1"));
  EXPECT_EQ(selected(), QStringList{QStringLiteral("f100")});
  // Rows are 30 pixels high and the bar counts pixels, so row 100 sits at 3000 unless the range
  // ends sooner.
  EXPECT_EQ(bar->value(), std::min(100 * 30, bar->maximum()));
  now += 2000;
  type(QStringLiteral("z"));
  // Row 200 would need 6000, but the 201 rows make 6030 in all and the range is shorter than that
  // by the height of the viewport.
  EXPECT_EQ(bar->value(), bar->maximum()) << "the offset is limited to the scroll range";

  side.show(QStringLiteral("/"), {QStringLiteral(":C:"), QStringLiteral(":D:")}, true);
  now += 2000;
  type(QStringLiteral("d"));
  EXPECT_TRUE(selected().isEmpty()) << "a drive is scrolled to, not selected";
  // The same letter again asks for the next match; with one drive beginning with D, that must not
  // select it either.
  type(QStringLiteral("d"));
  EXPECT_TRUE(selected().isEmpty());
}

TEST_F(FilePaneTest, BreadcrumbsSplitByTheSidesPathRules) {
  // press counts crumbs from 0, and opens is the path up to and including that crumb: crumb 2 of
  // /home/u/docs is u, which opens /home/u. On a Windows side "/" is the list of drives and is
  // shown as This PC.
  struct Row {
    const char *path;
    bool windows;
    QStringList crumbs;
    int press;
    const char *opens;
  } rows[] = {
      {"/home/u/docs", false, {QStringLiteral("/"), QStringLiteral("home"), QStringLiteral("u"), QStringLiteral("docs")}, 2, "/home/u"},
      {"/", false, {QStringLiteral("/")}, 0, "/"},
      {"C:\\Users\\u", true, {QStringLiteral("C:\\"), QStringLiteral("Users"), QStringLiteral("u")}, 1, "C:\\Users"},
      {"C:\\", true, {QStringLiteral("C:\\")}, 0, "C:\\"},
      {"/", true, {QStringLiteral("This PC")}, 0, "/"},
  };
  for (const Row &r : rows) {
    side.show(QString::fromUtf8(r.path), {}, r.windows);
    EXPECT_EQ(view->crumbTexts(), r.crumbs) << r.path;
    side.calls.clear();
    auto *crumb = view->findChild<QToolButton *>(QStringLiteral("cvCrumb%1").arg(r.press));
    ASSERT_NE(crumb, nullptr) << r.path;
    QTest::mouseClick(crumb, Qt::LeftButton);
    EXPECT_EQ(side.calls, QStringList{QStringLiteral("open ") + QString::fromUtf8(r.opens)}) << r.path;
  }
  // An empty path has no crumbs at all, not a lone root.
  side.show(QString(), {});
  EXPECT_TRUE(view->crumbTexts().isEmpty());
}

TEST_F(FilePaneTest, HeaderTapsSortAndTheLocationBarSwitchesItsStates) {
  side.show(QStringLiteral("/d"), {QStringLiteral("b"), QStringLiteral("a")});
  // Starts from another column in descending order, so the first tap has to change both the column
  // and the direction.
  side.changeSortStyle(SortBy::size, false);
  QTest::mouseClick(view->listHeader()->cell(0), Qt::LeftButton);
  EXPECT_EQ(side.sortBy(), SortBy::name);
  EXPECT_TRUE(side.sortAscending()) << "a first tap on another column sorts it ascending";
  QTest::mouseClick(view->listHeader()->cell(0), Qt::LeftButton);
  EXPECT_FALSE(side.sortAscending()) << "a second tap reverses it";

  // Search: the filter field; Enter opens its text like the path field; Clear goes back.
  auto *search = view->findChild<QToolButton *>(QStringLiteral("cvFileSearch"));
  QTest::mouseClick(search, Qt::LeftButton);
  EXPECT_EQ(view->locationStatus(), LocationStatus::fileSearchBar);
  QTest::keyClicks(view->locationField(), QStringLiteral("a"));
  EXPECT_EQ(view->listModel()->rowCount(), 1);
  side.calls.clear();
  QTest::keyClick(view->locationField(), Qt::Key_Return);
  // The filter text is handed on as typed, not joined to /d.
  EXPECT_EQ(side.calls, QStringList{QStringLiteral("open a")});
  // The same button clears the search while the filter field is open.
  QTest::mouseClick(search, Qt::LeftButton);
  EXPECT_EQ(view->locationStatus(), LocationStatus::bread);
  EXPECT_EQ(view->listModel()->rowCount(), 2) << "Clear empties the filter";

  view->toggleLocation();
  EXPECT_EQ(view->locationStatus(), LocationStatus::pathLocation);
  EXPECT_EQ(view->locationField()->text(), QStringLiteral("/d"));
  view->locationField()->setText(QStringLiteral(".."));
  side.calls.clear();
  QTest::keyClick(view->locationField(), Qt::Key_Return);
  // The pane passes ".." on unresolved and leaves its meaning to the side.
  EXPECT_EQ(side.calls, QStringList{QStringLiteral("open ..")});
}

TEST_F(FilePaneTest, CreateFolderRefusesBadNamesWithItsErrorLine) {
  side.show(QStringLiteral("/d"), {QStringLiteral("taken/")});
  QTest::mouseClick(view->createFolderButton(), Qt::LeftButton);
  QLineEdit *field = nullptr;
  // The dialog is built inside the window, so its field is looked for there until it appears.
  ASSERT_TRUE(cvtest::waitUntil([&] { return (field = window.findChild<QLineEdit *>(QStringLiteral("cvFolderName"))) != nullptr; }));
  auto *error = window.findChild<QLabel *>(QStringLiteral("cvFolderError"));
  ASSERT_NE(error, nullptr);
  struct Row {
    const char *name;
    const char *error;
  } rows[] = {{"..", "Invalid folder name"}, {".", "Invalid folder name"}, {"a/b", "Invalid folder name"}, {"taken", "Already exists"}};
  for (const Row &r : rows) {
    field->clear();
    QTest::keyClicks(field, QString::fromUtf8(r.name));
    // From the second row on, the label still holds the previous row's error when the edit begins,
    // so this shows that editing removes it.
    EXPECT_TRUE(error->text().isEmpty()) << "typing clears the error";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(error->text(), QString::fromUtf8(r.error)) << r.name;
  }
  EXPECT_TRUE(side.calls.isEmpty()) << "nothing was created";
  field->clear();
  QTest::keyClicks(field, QStringLiteral("new one"));
  QTest::keyClick(field, Qt::Key_Return);
  // A space inside a name is allowed, and the side gets the full path, joined from the shown
  // folder and the name.
  EXPECT_EQ(side.calls, QStringList{QStringLiteral("mkdir /d/new one")});
  // Turns null when the field is deleted, where a plain pointer would dangle. A field that is
  // merely hidden also counts as closed.
  QPointer<QLineEdit> gone(field);
  EXPECT_TRUE(cvtest::waitUntil([&] {
    // Carries out pending deleteLater() calls, which ordinary event processing in a nested wait
    // can leave undone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone.isNull() || !gone->isVisible();
  })) << "the dialog closed";
}

TEST_F(FilePaneTest, RootMenuListsTheDrivesOfAWindowsSide) {
  auto *rootButton = view->findChild<QToolButton *>(QStringLiteral("cvRootMenu"));
  ASSERT_NE(rootButton, nullptr);
  side.show(QStringLiteral("/home/u"), {});
  QTest::mouseClick(rootButton, Qt::LeftButton);
  // A side that is not Windows gets only the root and one divider, with no drives to read.
  EXPECT_EQ(menuRows(), (QStringList{QStringLiteral("/"), QStringLiteral("-")}));
  pressMenuRow(QStringLiteral("/"));
  EXPECT_TRUE(side.calls.contains(QStringLiteral("open /")));

  // The drives are in place before the click, because the menu fetches them as it is built.
  side.drives.entries = {cvtest::fileEntry(QStringLiteral("C:"), 3, QStringLiteral("/"), true),
                         cvtest::fileEntry(QStringLiteral("D:"), 3, QStringLiteral("/"), true)};
  side.show(QStringLiteral("C:\\Users"), {}, true);
  side.calls.clear();
  QTest::mouseClick(rootButton, Qt::LeftButton);
  EXPECT_EQ(menuRows(), (QStringList{QStringLiteral("This PC"), QStringLiteral("-"), QStringLiteral("C:"), QStringLiteral("D:"),
                                     QStringLiteral("-")}));
  {
    // This PC and each drive with its picture, in a menu as wide as the breadcrumb row.
    QWidget *barrier = openPopupBarrier(&window);
    ASSERT_TRUE(barrier);
    int pictures = 0;
    for (auto *picture : barrier->findChildren<QLabel *>(QStringLiteral("cvRootMenuPicture")))
      if (!picture->pixmap().isNull()) ++pictures;
    EXPECT_EQ(pictures, 3);
    auto *menu = barrier->findChild<QWidget *>(QStringLiteral("cvPopupMenu"));
    auto *row = view->findChild<QWidget *>(QStringLiteral("cvBreadcrumbRow"));
    ASSERT_TRUE(menu && row);
    EXPECT_GE(menu->width(), row->width());
  }
  pressMenuRow(QStringLiteral("D:"));
  // The drives come from a fetch of "/", and pressing one opens the entry's path, "D:\", rather
  // than its label "D:".
  EXPECT_EQ(side.calls, (QStringList{QStringLiteral("fetch /"), QStringLiteral("open D:\\")}));

  // A failed drive read is logged; the menu then has no drives and no second divider.
  side.failFetch = true;
  QTest::mouseClick(rootButton, Qt::LeftButton);
  // side.drives still holds C: and D:, so their absence here comes from the failed fetch and not
  // from an empty answer.
  EXPECT_EQ(menuRows(), (QStringList{QStringLiteral("This PC"), QStringLiteral("-")}));
  closeMenu();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const QString &l) { return l.startsWith(QStringLiteral("buildBread fetchDirectory err=")); }));
}

TEST_F(FilePaneTest, MoreMenuSelectsTheWholeFolderWhateverTheFilter) {
  side.show(QStringLiteral("/d"), {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")});
  view->onSearchText(QStringLiteral("eta"));
  ASSERT_EQ(view->listModel()->rowCount(), 1);
  QTest::mousePress(view->moreButton(), Qt::LeftButton);
  QTest::mouseRelease(view->moreButton(), Qt::LeftButton);
  EXPECT_EQ(menuRows(), (QStringList{QStringLiteral("Show Hidden Files"), QStringLiteral("Select All"), QStringLiteral("Unselect All")}));
  pressMenuRow(QStringLiteral("Select All"));
  EXPECT_EQ(selected().size(), 3) << "entries hidden by the filter are selected too";
  EXPECT_TRUE(view->deleteButton()->isEnabled());
  QTest::mouseClick(view->sendButton(), Qt::LeftButton);
  ASSERT_EQ(side.sent.size(), 1u);
  // The side stored its own copy of the entries when the button was clicked, so clearing the
  // selection afterwards leaves all three here.
  EXPECT_EQ(side.sent[0].size(), 3u);
  EXPECT_TRUE(selected().isEmpty()) << "sending clears the selection";

  QTest::mousePress(view->moreButton(), Qt::LeftButton);
  QTest::mouseRelease(view->moreButton(), Qt::LeftButton);
  // Called only for its wait; the next line uses the barrier without a null check.
  menuRows();
  auto *hidden = openPopupBarrier(&window)->findChild<QCheckBox *>(QStringLiteral("cvShowHidden"));
  ASSERT_NE(hidden, nullptr);
  // Clicked where the user clicks it: the event goes to whatever widget the pointer is over.
  const QPoint global = hidden->mapToGlobal(hidden->rect().center());
  QWidget *under = window.childAt(window.mapFromGlobal(global));
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(global));
  EXPECT_TRUE(side.calls.contains(QStringLiteral("hidden")));
  EXPECT_EQ(openPopupBarrier(&window), nullptr) << "ticking the box closes the menu";
}

}  // namespace

namespace {

// How far apart two colours' lightness is (0 to 255).
int lightnessGap(const QColor &a, const QColor &b) { return std::abs(a.lightness() - b.lightness()); }

}  // namespace

// In the dark theme the pane's popup menus are dark cards whose texts read: the "More" menu and
// the rows' context menu, drawn as the window draws them.
TEST_F(FilePaneTest, PopupMenusTakeTheDarkThemeOfTheirWindow) {
  MyTheme::applyTo(&window, MyTheme::darkTheme());
  side.show(QStringLiteral("/d"), {QStringLiteral("alpha"), QStringLiteral("beta")});
  // Waits for the open menu, checks its colours and closes it. Its ASSERTs leave only this lambda,
  // so the second menu is tried even if the first check fails.
  auto check = [&](const char *what) {
    SCOPED_TRACE(what);
    QWidget *barrier = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] { return (barrier = openPopupBarrier(&window)) != nullptr; }, 30000));
    auto *menu = barrier->findChild<PopupMenu *>();
    ASSERT_NE(menu, nullptr);
    // Taken from the window and not from the menu alone, so a card that let its background through
    // would show what lies behind it.
    const QImage shot = window.grab(QRect(menu->mapTo(&window, QPoint(0, 0)), menu->size())).toImage();
    // Sampled 4 pixels in from the right edge at half height to miss the texts; it is also the
    // base that the count below compares with.
    const QColor surface = shot.pixelColor(shot.width() - 4, shot.height() / 2);
    EXPECT_LT(surface.lightness(), 80) << "the card is dark, not " << surface.name().toStdString();
    // Each pixel adds 1 if its lightness is more than 100 away from the card's. Text too close to
    // the card's colour would leave the count near 0.
    int inked = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) inked += lightnessGap(shot.pixelColor(x, y), surface) > 100;
    EXPECT_GT(inked, 20) << "its texts stand out from it";
    closeMenu();
  };
  QTest::mousePress(view->moreButton(), Qt::LeftButton);
  QTest::mouseRelease(view->moreButton(), Qt::LeftButton);
  check("the More menu");
  QTableView *list = view->listView();
  const QRect r = list->visualRect(list->model()->index(0, 0));
  // The fake's default version, 1.3.0, is new enough for Rename, without which a right click would
  // open no menu.
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, r.center());
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, r.center());
  check("the context menu");
}

// The send button is dimmed while nothing is selected; a change of theme with the window open
// dims it the way the new theme does, not with the greys of the one it was made in.
TEST_F(FilePaneTest, TheIdleSendButtonFollowsAChangeOfTheme) {
  side.show(QStringLiteral("/d"), {QStringLiteral("alpha"), QStringLiteral("beta")});
  QPushButton *send = view->sendButton();
  // The label is judged by the lightest pixel of the button, so the test need not know where the
  // text is drawn. The result runs from 0 to 255.
  const auto brightest = [&] {
    const QImage shot = send->grab().toImage();
    int most = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) most = std::max(most, shot.pixelColor(x, y).lightness());
    return most;
  };
  // Light is applied before dark so that the button has had the light theme's colours and must
  // give them up.
  MyTheme::applyTo(&window, MyTheme::lightTheme());
  MyTheme::applyTo(&window, MyTheme::darkTheme());
  EXPECT_LT(brightest(), 180) << "the dark theme's grey label, not the light theme's";
  clickRow(0);
  EXPECT_GT(brightest(), 240) << "a selection makes it white";
  // Control takes the only selected row out again, leaving the button idle before the theme
  // changes back.
  clickRow(0, Qt::ControlModifier);
  ASSERT_TRUE(selected().isEmpty());
  MyTheme::applyTo(&window, MyTheme::lightTheme());
  EXPECT_GT(brightest(), 200) << "back to the light theme's pale label";
}

// The pane's menus open at the pointer, their top-left corner where the click was, so that the
// context menu never covers the row above the one it acts on.
TEST_F(FilePaneTest, MenusOpenWithTheirCornerAtThePointer) {
  side.version = QStringLiteral("1.4.0");
  side.show(QStringLiteral("/d"), {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")});
  // Waits for the menu and gives its top-left corner in window coordinates, or (-1, -1) if none
  // opened, which matches no click made here.
  auto corner = [&] {
    QWidget *barrier = nullptr;
    cvtest::waitUntil([&] { return (barrier = openPopupBarrier(&window)) != nullptr; }, 30000);
    auto *menu = barrier ? barrier->findChild<PopupMenu *>() : nullptr;
    return menu ? menu->mapTo(&window, QPoint(0, 0)) : QPoint(-1, -1);
  };
  QTableView *list = view->listView();
  // The last of three rows, so there are rows above it for a badly placed menu to cover.
  const QPoint click = list->visualRect(list->model()->index(2, 0)).center();
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, click);
  QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, click);
  EXPECT_EQ(corner(), list->viewport()->mapTo(&window, click)) << "the context menu";
  closeMenu();
  // Puts the real pointer on the spot where the press is sent, so that the two agree.
  QCursor::setPos(view->moreButton()->mapToGlobal(QPoint(3, 4)));
  QTest::mousePress(view->moreButton(), Qt::LeftButton, {}, QPoint(3, 4));
  QTest::mouseRelease(view->moreButton(), Qt::LeftButton, {}, QPoint(3, 4));
  // Read back rather than worked out from (3, 4), so the comparison uses the place where the
  // pointer really ended up.
  const QPoint pressed = window.mapFromGlobal(QCursor::pos());
  EXPECT_EQ(corner(), pressed) << "the More menu";
  closeMenu();
}
