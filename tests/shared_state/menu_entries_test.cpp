// Menu entries in a real popup menu: enabled state while open, who closes the menu, and switches
// that show what their getter reports.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <qcoro/qcorofuture.h>

#include "common/widgets/menu_entries.h"
#include "core_fixture.h"

namespace {

QWidget *textChild(const QString &text, const MenuTextStyle &style) {
  auto *l = new QLabel(text);
  l->setObjectName(text);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, style.color);
  l->setPalette(p);
  return l;
}

class MenuEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  void open(const std::vector<std::shared_ptr<MenuEntryBase>> &entries) {
    closed = showMenu(&window, buildMenuItems(entries, &window), QRect(10, 10, 1, 1));
  }
  QWidget *menu() { return openPopupBarrier(&window); }
  // A field beneath the menu that has the keys before it opens (null when it never got them).
  QLineEdit *fieldWithTheKeys() {
    auto *field = new QLineEdit(&window);
    field->show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    return cvtest::waitUntil([&] { return field->hasFocus(); }) ? field : nullptr;
  }
  // The pressable row of the entry whose label is named `name`.
  QPushButton *row(const QString &name) {
    QWidget *m = menu();
    if (!m) return nullptr;
    QWidget *label = m->findChild<QWidget *>(name);
    for (QLabel *l : m->findChildren<QLabel *>())
      if (!label && l->text() == name) label = l;
    for (QWidget *w = label; w; w = w->parentWidget())
      if (auto *b = qobject_cast<QPushButton *>(w)) return b;
    return nullptr;
  }

  QWidget window;
  QFuture<void> closed;
};

std::shared_ptr<MenuEntryButton> button(const QString &name, std::function<void()> action) {
  auto b = std::make_shared<MenuEntryButton>();
  b->childBuilder = [name](const MenuTextStyle &style) { return textChild(name, style); };
  b->action = std::move(action);
  return b;
}

TEST_F(MenuEntriesTest, ASwitchADividerAndAButtonGiveThreeItems) {
  auto sw = MenuEntrySwitch::create(
      QStringLiteral("Zoom"), []() -> QCoro::Task<bool> { co_return false; }, [](bool) -> QCoro::Task<> { co_return; });
  const auto items = buildMenuItems({sw, std::make_shared<MenuEntryDivider>(), button(QStringLiteral("b"), {})}, &window);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[0].divider);
  EXPECT_TRUE(items[1].divider);
  EXPECT_EQ(items[1].height, 3);
  EXPECT_EQ(items[2].height, 20);
  for (const auto &item : items) delete item.child;
}

TEST_F(MenuEntriesTest, AButtonGreyedWhileOpenIsNotPressable) {
  int actions = 0, dismissed = 0;
  auto b = button(QStringLiteral("Remove"), [&] { ++actions; });
  b->enabled = std::make_shared<cv::Observable<bool>>(true);
  b->dismissOnClicked = true;
  b->dismissCallback = [&] { ++dismissed; };
  open({b});
  ASSERT_NE(row(QStringLiteral("Remove")), nullptr);
  EXPECT_TRUE(row(QStringLiteral("Remove"))->isEnabled());

  b->enabled->set(false);
  QPushButton *r = row(QStringLiteral("Remove"));
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->isEnabled());
  auto *label = r->findChild<QLabel *>(QStringLiteral("Remove"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF9E9E9E));
  QTest::mouseClick(r, Qt::LeftButton);
  cvtest::settle();
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(dismissed, 0);
  EXPECT_NE(menu(), nullptr);

  b->enabled->set(true);
  QTest::mouseClick(row(QStringLiteral("Remove")), Qt::LeftButton);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(MenuEntriesTest, DismissOnClickedClosesTheMenuBeforeTheAction) {
  bool menuGoneAtAction = false;
  auto closing = button(QStringLiteral("Open dialog"), [&] { menuGoneAtAction = menu() == nullptr; });
  closing->dismissOnClicked = true;
  int stays = 0;
  auto staying = button(QStringLiteral("Stay"), [&] { ++stays; });
  open({staying, closing});

  QTest::mouseClick(row(QStringLiteral("Stay")), Qt::LeftButton);
  EXPECT_EQ(stays, 1);
  EXPECT_NE(menu(), nullptr);  // without dismissOnClicked the menu stays open
  EXPECT_FALSE(closed.isFinished());

  QTest::mouseClick(row(QStringLiteral("Open dialog")), Qt::LeftButton);
  EXPECT_TRUE(menuGoneAtAction);
  EXPECT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }));
}

TEST_F(MenuEntriesTest, ASwitchShowsWhatItsGetterReports) {
  auto answer = std::make_shared<QPromise<bool>>();
  answer->start();
  bool stored = false;
  int writes = 0;
  QFuture<bool> first = answer->future();
  bool firstRead = true;
  auto sw = MenuEntrySwitch::create(
      QStringLiteral("Lock after session end"),
      [&, first]() -> QCoro::Task<bool> {
        if (firstRead) {
          firstRead = false;
          co_return co_await first;
        }
        co_return stored;
      },
      // The core refuses: the stored value does not change.
      [&](bool) -> QCoro::Task<> {
        ++writes;
        co_return;
      });
  open({sw});
  auto *box = menu()->findChild<QCheckBox *>(QStringLiteral("cvMenuSwitchBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());  // unchecked until the getter answers
  EXPECT_FALSE(sw->currentValue().value());
  answer->addResult(true);
  answer->finish();
  ASSERT_TRUE(cvtest::waitUntil([&] { return box->isChecked(); }));

  // The user unticks it; the refused write leaves the value the getter reports afterwards.
  stored = true;
  QTest::mouseClick(box, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return writes == 1; }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return box->isChecked(); }));
  EXPECT_TRUE(sw->currentValue().value());

  // Pressing the row writes the inverse; an accepted write shows the new value.
  int accepted = 0;
  sw->setter = [&](bool v) -> QCoro::Task<> {
    ++accepted;
    stored = v;
    co_return;
  };
  QTest::mouseClick(row(QStringLiteral("Lock after session end")), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return accepted == 1; }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !box->isChecked(); }));
}

TEST_F(MenuEntriesTest, ASyncSwitchTakesTheWrittenValueIntoTheCallersState) {
  auto sw = std::make_shared<MenuEntrySwitchSync>();
  sw->text = QStringLiteral("Show quality monitor");
  sw->value = std::make_shared<cv::Observable<bool>>(false);
  std::vector<bool> written;
  sw->setter = [&](bool v) -> QCoro::Task<> {
    written.push_back(v);
    co_return;
  };
  sw->enabled = std::make_shared<cv::Observable<bool>>(true);
  open({sw});
  auto *box = menu()->findChild<QCheckBox *>(QStringLiteral("cvMenuSwitchBox"));
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return sw->value->value(); }));
  EXPECT_EQ(written, std::vector<bool>{true});
  // Disabled while open: the check box follows at once.
  sw->enabled->set(false);
  EXPECT_FALSE(box->isEnabled());
}

TEST_F(MenuEntriesTest, MenuButtonPaintsItsHoverColourAndRunsItsAction) {
  int pressed = 0;
  MenuButton b(QIcon(), QStringLiteral("Refresh"), [&] { ++pressed; }, QColor::fromRgba(0xFF4A7ABD),
               QColor::fromRgba(0xAA4A7ABD), {4, 4, 4, 4}, &window);
  b.show();
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&b, &leave);
  EXPECT_FALSE(b.hovered());
  EXPECT_EQ(b.currentBackground(), QColor::fromRgba(0xFF4A7ABD));
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&b, &enter);
  EXPECT_TRUE(b.hovered());
  EXPECT_EQ(b.currentBackground(), QColor::fromRgba(0xAA4A7ABD));
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
}

}  // namespace

namespace {

// As the peer card's menu drew them: text taller than its 20-pixel row (one row ran into the next),
// a check box against the last letter of its label, dividers as bright bars on a dark menu.
TEST_F(MenuEntriesTest, RowsHoldTheirTextAndKeepRoomForTheRightEnd) {
  // The program's windows hand their palette down through style-sheeted widgets too.
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
  QPalette dark = window.palette();
  dark.setColor(QPalette::Window, QColor(0x24, 0x25, 0x2B));
  dark.setColor(QPalette::Base, QColor(0x24, 0x25, 0x2B));
  dark.setColor(QPalette::WindowText, Qt::white);
  window.setPalette(dark);
  auto sw = MenuEntrySwitch::create(
      QStringLiteral("Always connect via relay"), []() -> QCoro::Task<bool> { co_return false; },
      [](bool) -> QCoro::Task<> { co_return; }, QMargins(16, 0, 16, 0));
  auto withIcon = textMenuEntry(QStringLiteral("Add to Favorites"), {}, QMargins(16, 0, 16, 0));
  withIcon->trailingBuilder = [](const MenuTextStyle &) -> QWidget * {
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("trailing"));
    icon->setFixedSize(16, 16);
    return icon;
  };
  auto shortSwitch = MenuEntrySwitch::create(
      QStringLiteral("Status"), []() -> QCoro::Task<bool> { co_return true; }, [](bool) -> QCoro::Task<> { co_return; },
      QMargins(16, 0, 16, 0));
  open({textMenuEntry(QStringLiteral("Connect"), {}, QMargins(16, 0, 16, 0)), sw, shortSwitch,
        std::make_shared<MenuEntryDivider>(), withIcon});
  ASSERT_NE(menu(), nullptr);
  QCoreApplication::processEvents();

  for (const char *name : {"Connect", "Always connect via relay", "Add to Favorites"}) {
    QPushButton *r = row(QString::fromLatin1(name));
    ASSERT_NE(r, nullptr) << name;
    QLabel *label = nullptr;
    for (QLabel *l : r->findChildren<QLabel *>())
      if (l->text() == QLatin1String(name)) label = l;
    ASSERT_NE(label, nullptr) << name;
    EXPECT_LE(label->fontMetrics().height(), r->height()) << name << ": the text fits its row";
    QWidget *end = r->findChild<QCheckBox *>();
    if (!end) end = r->findChild<QLabel *>(QStringLiteral("trailing"));
    if (end) {
      const int gap = end->geometry().left() - label->geometry().left() - label->fontMetrics().horizontalAdvance(label->text());
      EXPECT_GE(gap, 8) << name << ": room before the right end";
    }
  }
  // The check boxes line up at the menu's right edge, whatever their labels' lengths.
  QWidget *longBox = row(QStringLiteral("Always connect via relay"))->findChild<QCheckBox *>();
  QWidget *shortBox = row(QStringLiteral("Status"))->findChild<QCheckBox *>();
  ASSERT_TRUE(longBox && shortBox);
  EXPECT_EQ(shortBox->mapTo(menu(), QPoint(shortBox->width(), 0)).x(), longBox->mapTo(menu(), QPoint(longBox->width(), 0)).x());
  QWidget *divider = menu()->findChild<QWidget *>(QStringLiteral("cvMenuDivider"));
  ASSERT_NE(divider, nullptr);
  // As the menu draws it, against the menu's surface just above it.
  QWidget *card = menu()->findChild<QWidget *>(QStringLiteral("cvPopupMenu"));
  ASSERT_NE(card, nullptr);
  const QImage drawn = card->grab().toImage();
  const QPoint at = divider->mapTo(card, QPoint(divider->width() / 2, 0));
  const int surface = drawn.pixelColor(at.x(), at.y() - 2).lightness();
  int farthest = 0;
  for (int y = at.y(); y < at.y() + divider->height(); ++y)
    farthest = std::max(farthest, std::abs(drawn.pixelColor(at.x(), y).lightness() - surface));
  EXPECT_LT(surface, 100) << "the menu is dark";
  EXPECT_LT(farthest, 60) << "the divider is a quiet line on the dark menu ";
  QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, false);
}

}  // namespace

namespace {

// An open menu holds the keys as a modal popup does: Escape closes it (it stayed open), nothing
// typed reaches the field beneath, and the field has the keys again once the menu is gone.
TEST_F(MenuEntriesTest, EscapeClosesTheMenuAndTheKeysGoBack) {
  QLineEdit *field = fieldWithTheKeys();
  ASSERT_TRUE(field);
  for (int round = 0; round < 2; ++round) {
    open({textMenuEntry(QStringLiteral("b"), {}, QMargins(16, 0, 16, 0))});
    ASSERT_NE(menu(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xy"));
    EXPECT_TRUE(field->text().isEmpty()) << "typing while the menu is open";
    if (round == 0) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(row(QStringLiteral("b")), Qt::LeftButton);  // an item closes it too
    }
    EXPECT_TRUE(closed.isFinished()) << round;
    EXPECT_TRUE(cvtest::waitUntil([&] { return menu() == nullptr; })) << round;
    EXPECT_TRUE(field->hasFocus()) << round;
  }
  QTest::keyClicks(field, QStringLiteral("ok"));
  EXPECT_EQ(field->text(), QStringLiteral("ok"));
}

}  // namespace

namespace {

// The keys move through an open menu as through a desktop menu's: the arrows (round the ends,
// past a greyed row), Home and End, Tab and Shift+Tab, which stay inside the menu; Return and Space
// press the row that has the keys, and the keys then go back to the field beneath.
TEST_F(MenuEntriesTest, TheKeysMoveThroughTheMenuAndPressItsRows) {
  QLineEdit *field = fieldWithTheKeys();
  ASSERT_TRUE(field);
  QStringList pressed;
  auto entry = [&](const QString &name) {
    auto b = button(name, [&pressed, name] { pressed << name; });
    b->dismissOnClicked = true;
    return b;
  };
  auto greyed = entry(QStringLiteral("two"));
  greyed->enabled = std::make_shared<cv::Observable<bool>>(false);
  open({entry(QStringLiteral("one")), greyed, entry(QStringLiteral("three")), entry(QStringLiteral("four"))});
  ASSERT_NE(menu(), nullptr);
  QPushButton *one = row(QStringLiteral("one"));
  QPushButton *three = row(QStringLiteral("three"));
  QPushButton *four = row(QStringLiteral("four"));
  ASSERT_TRUE(one && three && four);
  const auto key = [](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k), mods);
    return QApplication::focusWidget();
  };
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    QPushButton *lands;
  } steps[] = {
      {Qt::Key_Down, Qt::NoModifier, one},  // from the menu's start
      {Qt::Key_Down, Qt::NoModifier, three},  // past the greyed row
      {Qt::Key_Down, Qt::NoModifier, four},
      {Qt::Key_Down, Qt::NoModifier, one},  // round the end
      {Qt::Key_Up, Qt::NoModifier, four},   // and back
      {Qt::Key_Tab, Qt::NoModifier, one},   // Tab stays inside the menu
      {Qt::Key_Tab, Qt::NoModifier, three},
      {Qt::Key_Tab, Qt::ShiftModifier, one},
      {Qt::Key_Backtab, Qt::ShiftModifier, four},
      {Qt::Key_Home, Qt::NoModifier, one},
      {Qt::Key_End, Qt::NoModifier, four},
      {Qt::Key_Up, Qt::NoModifier, three},
  };
  for (const auto &step : steps) EXPECT_EQ(key(step.key, step.mods), step.lands) << step.key;
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xy"));
  EXPECT_TRUE(field->text().isEmpty()) << "typing after the Tabs";
  key(Qt::Key_Return);
  EXPECT_EQ(pressed, QStringList{QStringLiteral("three")});
  EXPECT_TRUE(cvtest::waitUntil([&] { return menu() == nullptr; }));
  EXPECT_TRUE(field->hasFocus());

  // Tab from a menu that has just opened goes into it; Space presses.
  open({entry(QStringLiteral("one")), entry(QStringLiteral("three"))});
  ASSERT_NE(menu(), nullptr);
  EXPECT_EQ(key(Qt::Key_Tab, Qt::ShiftModifier), row(QStringLiteral("three")));
  key(Qt::Key_Space);
  EXPECT_EQ(pressed, (QStringList{QStringLiteral("three"), QStringLiteral("three")}));
  EXPECT_TRUE(cvtest::waitUntil([&] { return menu() == nullptr; }));

  // A plain item (no view of its own) is pressed through its row, with Enter as with Return.
  int tapped = 0;
  PopupMenuItem plain;
  plain.text = QStringLiteral("plain");
  plain.onTap = [&] { ++tapped; };
  std::vector<PopupMenuItem> items;
  items.push_back(plain);
  closed = showMenu(&window, std::move(items), QRect(10, 10, 1, 1));
  ASSERT_NE(menu(), nullptr);
  QWidget *plainRow = key(Qt::Key_Down);
  ASSERT_TRUE(qobject_cast<QPushButton *>(plainRow));
  EXPECT_TRUE(menu()->isAncestorOf(plainRow));
  key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(tapped, 1);
  EXPECT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }));
  EXPECT_TRUE(field->hasFocus());
}

}  // namespace
