// The connection page against the stand-in core: typing and connecting, the menu of session kinds,
// the last remote ID, the suggestions and the main window's events.
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "common/my_theme.h"
#include "common/widgets/autocomplete_popup.h"
#include "common/widgets/popup_menu.h"
#include "core_fixture.h"
#include "desktop/main_window.h"
#include "desktop/pages/connection_page.h"
#include "../shell_start/shell_test_util.h"
#include "models/native_model.h"

using nlohmann::json;

namespace {

struct ConnectCall {
  QString id;
  ConnectKind kind;
  bool operator==(const ConnectCall &) const = default;
};

void PrintTo(const ConnectCall &c, std::ostream *os) { *os << c.id.toStdString() << "/" << int(c.kind); }

json peersEvent(const json &peers) { return {{"name", "load"}, {"peers", peers.dump()}}; }

class ConnectionPageTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
  }
  void TearDown() override {
    page.reset();
    CoreTest::TearDown();
  }

  ConnectionPage &makePage(ConnectionPageHooks hooks = {}) {
    if (!hooks.connect) hooks.connect = [this](const QString &id, ConnectKind kind) { calls.push_back({id, kind}); };
    hooks.peerSources = {&recent, &lan, [this] { return abPeers; }, {}};
    page = std::make_unique<ConnectionPage>(context, std::move(hooks));
    page->resize(700, 600);
    page->show();
    QApplication::setActiveWindow(page.get());
    return *page;
  }

  void focusField() {
    page->idField()->setFocus();
    cvtest::waitUntil([this] { return page->idField()->hasFocus(); });
    QCoreApplication::processEvents();
  }

  // The page in one theme, with `typed` in the field afresh and its suggestions shown.
  void typeInTheme(bool dark, const QString &typed) {
    MyTheme::applyTo(page.get(), dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    QCoreApplication::processEvents();
    focusField();
    page->idField()->clear();
    QTest::keyClicks(page->idField(), typed);
  }

  cv::WindowContext context;
  Peers recent{kRecentPeerList};
  Peers lan{kLanPeerList};
  QList<Peer> abPeers;
  std::vector<ConnectCall> calls;
  std::unique_ptr<ConnectionPage> page;
};

TEST_F(ConnectionPageTest, TypedIdIsShownGroupedAndEnterConnectsWithoutBlanks) {
  struct Row {
    const char *typed;
    const char *shown;
    const char *connected;
  } rows[] = {
      {"123456789", "123 456 789", "123456789"},
      {"123456789/r", "123 456 789/r", "123456789/r"},
      {"  12 34", "1 234", "1234"},
      {"my pc", "my pc", "mypc"},  // not a number: left as typed, blanks removed only on connect
      {"", "", ""},                // an empty field still reaches connect, which opens nothing
  };
  ConnectionPage &p = makePage();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.typed);
    p.idField()->clear();
    calls.clear();
    QTest::keyClicks(p.idField(), QString::fromUtf8(row.typed));
    EXPECT_EQ(p.idField()->text(), QString::fromUtf8(row.shown));
    EXPECT_EQ(p.idController().text(), QString::fromUtf8(row.shown));
    EXPECT_EQ(p.idField()->cursorPosition(), p.idField()->text().size());
    QTest::keyClick(p.idField(), Qt::Key_Return);
    EXPECT_EQ(calls, (std::vector<ConnectCall>{{QString::fromUtf8(row.connected), ConnectKind::remote}}));
  }

  // A pasted ID is regrouped with the caret kept at the end.
  p.idField()->clear();
  p.idField()->insert(QStringLiteral("12 34"));
  EXPECT_EQ(p.idField()->text(), QStringLiteral("1 234"));
  EXPECT_EQ(p.idField()->cursorPosition(), 5);
}

// The row of an open popup menu whose text is `label`.
QPushButton *menuRowLabelled(QWidget *menu, const QString &label) {
  for (QLabel *l : menu->findChildren<QLabel *>())
    if (l->text() == label)
      for (QWidget *w = l->parentWidget(); w && w != menu; w = w->parentWidget())
        if (auto *b = qobject_cast<QPushButton *>(w)) return b;
  return nullptr;
}

TEST_F(ConnectionPageTest, ConnectButtonAndEveryMenuEntryReachConnectWithTheirKind) {
  ConnectionPage &p = makePage();
  QTest::keyClicks(p.idField(), QStringLiteral("987654321"));
  QTest::mouseClick(p.connectButton(), Qt::LeftButton);
  ASSERT_EQ(calls, (std::vector<ConnectCall>{{QStringLiteral("987654321"), ConnectKind::remote}}));

  const struct {
    QString label;
    ConnectKind kind;
  } entries[] = {
      {QStringLiteral("Transfer file"), ConnectKind::fileTransfer},
      {QStringLiteral("View camera"), ConnectKind::viewCamera},
      {QStringLiteral("Terminal (beta)"), ConnectKind::terminal},
      {QStringLiteral("TCP tunneling"), ConnectKind::tcpTunneling},
  };
  ASSERT_EQ(p.connectMenuEntries().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(entries[i].label.toStdString());
    calls.clear();
    QTest::mouseClick(p.menuButton(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return p.connectMenu() && p.connectMenu()->isVisible(); }));
    EXPECT_TRUE(p.menuOpen());
    EXPECT_EQ(p.menuButton()->arrowType(), Qt::UpArrow);
    QPushButton *row = menuRowLabelled(p.connectMenu(), entries[i].label);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<ConnectCall>{{QStringLiteral("987654321"), entries[i].kind}}));
    EXPECT_TRUE(cvtest::waitUntil([&] { return !p.connectMenu(); }));
    EXPECT_FALSE(p.menuOpen());
    EXPECT_EQ(p.menuButton()->arrowType(), Qt::DownArrow);
  }

  // Closing the menu without choosing turns the arrow back and connects nothing.
  calls.clear();
  QTest::mouseClick(p.menuButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.connectMenu() && p.connectMenu()->isVisible(); }));
  QTest::mouseClick(p.connectMenu(), Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !p.menuOpen(); }));
  EXPECT_TRUE(calls.empty());

  // From the keyboard: Space on the button that Tab reached opens the menu, once.
  p.menuButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(p.menuButton(), Qt::Key_Space);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.connectMenu() && p.connectMenu()->isVisible(); }));
  EXPECT_EQ(p.menuButton()->arrowType(), Qt::UpArrow);
  QTest::mouseClick(p.connectMenu(), Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !p.menuOpen(); }));
  EXPECT_TRUE(calls.empty());
}

// The Connect menu is drawn as the tab menu is, in the window's theme: its surface in the theme's
// base colour (not a light card on the dark theme), its rows in the window's font and a text colour
// that reads on that surface.
TEST_F(ConnectionPageTest, TheConnectMenuTakesTheWindowsThemeAndTheTabMenusRows) {
  ConnectionPage &p = makePage();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    MyTheme::applyTo(&p, dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    QCoreApplication::processEvents();
    QTest::mouseClick(p.menuButton(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return p.connectMenu() && p.connectMenu()->isVisible(); }));
    auto *menu = p.connectMenu()->findChild<PopupMenu *>();
    ASSERT_NE(menu, nullptr);
    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor surface = QColor::fromRgba(image.pixel(image.width() / 2, 3));
    const QColor base = p.palette().color(QPalette::Base);
    EXPECT_NEAR(surface.lightness(), base.lightness(), 12);
    QPushButton *row = menuRowLabelled(p.connectMenu(), QStringLiteral("Transfer file"));
    ASSERT_NE(row, nullptr);
    auto *label = row->findChild<QLabel *>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font().pointSizeF(), p.font().pointSizeF());
    EXPECT_GT(std::abs(label->palette().color(QPalette::WindowText).lightness() - surface.lightness()), 120);
    QTest::mouseClick(p.connectMenu(), Qt::LeftButton, {}, QPoint(1, 1));
    ASSERT_TRUE(cvtest::waitUntil([&] { return !p.connectMenu(); }));
  }
}

TEST_F(ConnectionPageTest, ThePeerPanelIsMadeInThePage) {
  QWidget *parent = nullptr;
  QPointer<QWidget> panel;
  ConnectionPageHooks hooks;
  hooks.peerPanel = [&](QWidget *p) {
    parent = p;
    panel = new QLabel(QStringLiteral("peers"), p);
    return panel.data();
  };
  ConnectionPage &made = makePage(std::move(hooks));
  ASSERT_TRUE(panel);
  EXPECT_EQ(parent, &made);
  EXPECT_EQ(panel->parentWidget(), &made);
  EXPECT_TRUE(panel->isVisible());
}

TEST_F(ConnectionPageTest, EmptyFieldShowsTheLastRemoteIdFromTheCore) {
  core().script("main_get_last_remote_id", {{"value", "987654321"}});
  ConnectionPage &p = makePage();
  EXPECT_TRUE(cvtest::waitUntil([&] { return p.idField()->text() == QStringLiteral("987 654 321"); }));
  EXPECT_EQ(core().callsOf("main_get_last_remote_id").size(), 1u);
}

TEST_F(ConnectionPageTest, LateLastRemoteIdNeverReplacesTypedText) {
  core().script("main_get_last_remote_id", {{"value", "987654321"}});
  ConnectionPage &p = makePage();
  // The request is on its way before the user types; its answer is handled afterwards.
  QCoro::Task<> fetch = p.fetchLastRemoteId();
  QTest::keyClicks(p.idField(), QStringLiteral("5551"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return fetch.isReady(); }));
  cvtest::settle();  // the automatic request after the first show is answered too
  EXPECT_GE(core().callsOf("main_get_last_remote_id").size(), 1u);
  EXPECT_EQ(p.idField()->text(), QStringLiteral("5 551"));
  EXPECT_EQ(p.idController().text(), QStringLiteral("5 551"));
}

TEST_F(ConnectionPageTest, ControllersAreRegisteredAndWritesThroughThemReachTheField) {
  {
    ConnectionPage &p = makePage();
    auto idc = context.registry().find<IDTextEditingController>();
    auto fieldc = context.registry().find<TextEditingController>();
    ASSERT_TRUE(idc && fieldc);
    idc->setId(QStringLiteral("111222333"));  // what opening a session elsewhere does
    EXPECT_EQ(p.idField()->text(), QStringLiteral("111 222 333"));
    fieldc->setText(QStringLiteral("444555"));
    EXPECT_EQ(p.idField()->text(), QStringLiteral("444 555"));
    EXPECT_EQ(p.idController().id(), QStringLiteral("444555"));
    page.reset();
  }
  EXPECT_FALSE(context.registry().has<IDTextEditingController>());
  EXPECT_FALSE(context.registry().has<TextEditingController>());
}

TEST_F(ConnectionPageTest, SuggestionsShowMatchingPeersInOrderAndChoosingFillsTheField) {
  abPeers = {Peer::fromId(QStringLiteral("123456789"))};
  abPeers[0].alias = QStringLiteral("My PC");
  recent.onLoadEvent(peersEvent(json::array({
      {{"id", "1234"}, {"username", "alice"}, {"hostname", "desk"}},
      {{"id", "99123"}, {"hostname", "Laptop"}},
      {{"id", "555"}, {"username", "bob"}},
  })));
  ConnectionPage &p = makePage();
  focusField();
  ASSERT_TRUE(p.peersLoader().loaded());

  struct Row {
    const char *typed;
    std::vector<const char *> ids;
  } rows[] = {
      {"123", {"123456789", "1234", "99123"}},
      {"1 234", {"123456789", "1234"}},  // a grouped number is searched without blanks
      {"ALI", {"1234"}},
      {"my pc", {"123456789"}},  // a text with a blank is searched as typed, lower-cased
      {"lap", {"99123"}},
      {"zzz", {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.typed);
    p.idField()->clear();
    QTest::keyClicks(p.idField(), QString::fromUtf8(row.typed));
    QStringList shown;
    const auto *model = p.autocompletePopup()->model();
    for (int i = 0; i < model->rowCount(); ++i) shown << model->index(i).data(Peers::IdRole).toString();
    QStringList expected;
    for (const char *id : row.ids) expected << QString::fromUtf8(id);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(p.autocompletePopup()->isVisible(), !row.ids.empty());
  }

  p.idField()->clear();
  QTest::keyClicks(p.idField(), QStringLiteral("bob"));
  ASSERT_TRUE(p.autocompletePopup()->isVisible());
  QListView *list = p.autocompletePopup()->listView();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
  EXPECT_EQ(p.idField()->text(), QStringLiteral("555"));
  EXPECT_FALSE(p.autocompletePopup()->isVisible());
  EXPECT_TRUE(calls.empty());  // choosing does not connect
}

// Escape puts the suggestions away and leaves the typed ID alone; they stay away while the peers'
// online answers come in, and come back with the next key typed or the next visit to the field.
TEST_F(ConnectionPageTest, EscapeClosesTheSuggestionsUntilTheTextChanges) {
  recent.onLoadEvent(peersEvent(json::array({{{"id", "1234"}}, {{"id", "1299"}}})));
  ConnectionPage &p = makePage();
  focusField();
  QTest::keyClicks(p.idField(), QStringLiteral("12"));
  ASSERT_TRUE(p.autocompletePopup()->isVisible());
  QTest::keyClick(p.idField(), Qt::Key_Escape);
  EXPECT_FALSE(p.autocompletePopup()->isVisible());
  EXPECT_EQ(p.idField()->text(), QStringLiteral("12"));
  recent.onLoadEvent(peersEvent(json::array({{{"id", "1234"}}, {{"id", "1299"}}, {{"id", "1200"}}})));
  EXPECT_FALSE(p.autocompletePopup()->isVisible()) << "a list refresh does not bring them back";
  QTest::keyClicks(p.idField(), QStringLiteral("9"));
  EXPECT_TRUE(p.autocompletePopup()->isVisible());
  QTest::keyClick(p.idField(), Qt::Key_Escape);
  p.idField()->clearFocus();
  focusField();
  EXPECT_TRUE(cvtest::waitUntil([&] { return p.autocompletePopup()->isVisible(); })) << "entering the field again";
  EXPECT_TRUE(calls.empty()) << "Escape connects nothing";
}

// The suggestions from the keyboard: Down and Up move a highlight through them (Up from the first
// row goes back to the field), Enter on a highlighted row chooses it as a click does and connects
// nothing, and Enter with no row highlighted connects with the typed text as before. Keys typed
// meanwhile still edit the field.
TEST_F(ConnectionPageTest, ArrowKeysGoThroughTheSuggestionsAndEnterConnectsToTheOneShown) {
  recent.onLoadEvent(peersEvent(json::array({
      {{"id", "511111111"}, {"username", "ann"}},
      {{"id", "522222222"}},
      {{"id", "533333333"}},
  })));
  ConnectionPage &p = makePage();
  const Qt::Key down = Qt::Key_Down, up = Qt::Key_Up;
  struct Row {
    const char *name;
    std::vector<Qt::Key> keys;
    int highlighted;
    const char *field;  // after the keys; nullptr: not looked at
    bool listShown;
    Qt::Key enter;
  } rows[] = {
      {"down twice shows the second", {down, down}, 1, "522 222 222", true, Qt::Key_Return},
      {"down once shows the first", {down}, 0, "511 111 111", true, Qt::Key_Return},
      {"the keypad's Enter", {down, down, down}, 2, "533 333 333", true, Qt::Key_Enter},
      {"no further than the last", {down, down, down, down, down}, 2, "533 333 333", true, Qt::Key_Return},
      {"up one row", {down, down, up}, 0, "511 111 111", true, Qt::Key_Return},
      {"up from the first gives back what was typed", {down, up}, -1, "5", true, Qt::Key_Return},
      {"up from the field stays there", {up}, -1, "5", true, Qt::Key_Return},
      {"no arrow at all", {}, -1, "5", true, Qt::Key_Return},
      // No peer's ID goes on with that digit: the list has nothing left to offer.
      {"a key typed goes on from the ID shown", {down, Qt::Key_1}, -1, "5 111 111 111", false, Qt::Key_Return},
      {"Escape gives back what was typed and closes the list", {down, Qt::Key_Escape}, -1, "5", false, Qt::Key_Return},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    focusField();
    p.idField()->clear();
    calls.clear();
    QTest::keyClicks(p.idField(), QStringLiteral("5"));
    ASSERT_TRUE(p.autocompletePopup()->isVisible());
    ASSERT_EQ(p.autocompletePopup()->model()->rowCount(), 3);
    EXPECT_EQ(p.autocompletePopup()->highlightedRow(), -1) << "the keys start in the field";
    for (Qt::Key key : row.keys) QTest::keyClick(p.idField(), key);
    EXPECT_EQ(p.autocompletePopup()->highlightedRow(), row.highlighted);
    if (row.field) EXPECT_EQ(p.idField()->text(), QString::fromUtf8(row.field));
    EXPECT_EQ(p.autocompletePopup()->isVisible(), row.listShown);
    if (row.listShown) EXPECT_EQ(p.autocompletePopup()->model()->rowCount(), 3) << "the arrows do not filter the list";
    EXPECT_TRUE(p.idField()->hasFocus());
    // Enter connects to the ID the field shows, whether typed or reached with the arrows.
    const QString shown = p.idField()->text();
    QTest::keyClick(p.idField(), row.enter, row.enter == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(calls, (std::vector<ConnectCall>{{QString(shown).remove(u' '), ConnectKind::remote}}));
    p.idField()->clearFocus();
    ASSERT_TRUE(cvtest::waitUntil([&] { return !p.autocompletePopup()->isVisible(); }));
  }

  // A list put away and shown again starts with the keys in the field.
  focusField();
  p.idField()->clear();
  QTest::keyClicks(p.idField(), QStringLiteral("5"));
  QTest::keyClick(p.idField(), Qt::Key_Down);
  ASSERT_EQ(p.autocompletePopup()->highlightedRow(), 0);
  p.idField()->clearFocus();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !p.autocompletePopup()->isVisible(); }));
  QTest::mouseClick(p.idField(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.autocompletePopup()->isVisible(); }));
  EXPECT_EQ(p.autocompletePopup()->highlightedRow(), -1);
  calls.clear();
  QTest::keyClick(p.idField(), Qt::Key_Return);
  EXPECT_EQ(calls, (std::vector<ConnectCall>{{QStringLiteral("511111111"), ConnectKind::remote}})) << "the ID the field kept";
}

// The row the keys are on is seen in both themes: it takes the list's hover surface, the others
// keep theirs, and its text stays readable on it.
TEST_F(ConnectionPageTest, TheHighlightedSuggestionIsSeenInBothThemes) {
  recent.onLoadEvent(peersEvent(json::array({{{"id", "555"}, {"username", "bob"}}, {{"id", "556"}}})));
  ConnectionPage &p = makePage();
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    typeInTheme(dark, QStringLiteral("55"));
    ASSERT_TRUE(p.autocompletePopup()->isVisible());
    QListView *list = p.autocompletePopup()->listView();
    // Near the bottom right of a tile, clear of its texts and tag dots: the row's surface.
    const auto surface = [list](int row) {
      const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const QRect rect = list->visualRect(list->model()->index(row, 0));
      return QColor::fromRgb(image.pixel(rect.right() - 20, rect.top() + AutocompletePeerDelegate::kTileHeight - 4));
    };
    const QColor plain = surface(0);
    EXPECT_EQ(surface(1), plain);
    QTest::keyClick(p.idField(), Qt::Key_Down);
    const QColor highlighted = surface(0);
    EXPECT_EQ(highlighted, list->palette().color(QPalette::AlternateBase).toRgb());
    EXPECT_NE(highlighted, plain);
    EXPECT_EQ(surface(1), plain);
    EXPECT_GT(std::abs(list->palette().color(QPalette::Text).lightness() - highlighted.lightness()), 120);
    QTest::keyClick(p.idField(), Qt::Key_Down);
    EXPECT_EQ(surface(0), plain);
    EXPECT_EQ(surface(1), highlighted);
    QTest::keyClick(p.idField(), Qt::Key_Up);
    QTest::keyClick(p.idField(), Qt::Key_Up);
    EXPECT_EQ(surface(0), plain) << "back in the field, no row is highlighted";
    p.idField()->clearFocus();
    ASSERT_TRUE(cvtest::waitUntil([&] { return !p.autocompletePopup()->isVisible(); }));
  }
}

// The focus that comes back with the window, or after a menu, is no visit to the field: the
// suggestions reopened over the Connect button each time the window came to the front, and took
// the next click meant for it. They come back with a key or a click into the field.
TEST_F(ConnectionPageTest, SuggestionsStayClosedWhenTheWindowComesBack) {
  recent.onLoadEvent(peersEvent(json::array({{{"id", "1234"}}, {{"id", "1299"}}})));
  ConnectionPage &p = makePage();
  QWidget *window = p.window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  focusField();
  QTest::keyClicks(p.idField(), QStringLiteral("12"));
  ASSERT_TRUE(p.autocompletePopup()->isVisible());

  QWidget other;
  other.setGeometry(0, 0, 100, 100);
  other.show();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(cvtest::waitUntil([&] { return !p.autocompletePopup()->isVisible(); }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(cvtest::waitUntil([&] { return p.idField()->hasFocus(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(p.autocompletePopup()->isVisible());
    EXPECT_FALSE(p.idField()->hasSelectedText()) << "the text is left as it was";
  }
  QTest::mouseClick(p.idField(), Qt::LeftButton);
  EXPECT_TRUE(p.autocompletePopup()->isVisible()) << "a click into the field";
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.idField()->hasFocus(); }));
  QTest::keyClicks(p.idField(), QStringLiteral("9"));
  EXPECT_TRUE(p.autocompletePopup()->isVisible()) << "a key typed";
  EXPECT_EQ(p.idField()->text(), QStringLiteral("129"));

  // The keys handed back to the field when a dialog or a menu closes (as after a popup).
  p.idField()->clearFocus();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !p.autocompletePopup()->isVisible(); }));
  p.idField()->setFocus(Qt::PopupFocusReason);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.idField()->hasFocus(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.autocompletePopup()->isVisible()) << "handed back after a dialog";
}

// The suggestions are drawn in the window's theme: on the dark theme a dark surface with light
// rows, not a light card whose light text cannot be read.
TEST_F(ConnectionPageTest, SuggestionsTakeTheWindowsTheme) {
  recent.onLoadEvent(peersEvent(json::array({{{"id", "555"}, {"username", "bob"}}})));
  ConnectionPage &p = makePage();
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    typeInTheme(dark, QStringLiteral("55"));
    ASSERT_TRUE(p.autocompletePopup()->isVisible());
    const QColor base = p.palette().color(QPalette::Base);
    QListView *list = p.autocompletePopup()->listView();
    const QImage rows = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Right of the platform square, below the texts: the row's own surface.
    const QColor surface = QColor::fromRgba(rows.pixel(rows.width() - 20, 46));
    EXPECT_NEAR(surface.lightness(), base.lightness(), 40);
    EXPECT_GT(std::abs(list->palette().color(QPalette::Text).lightness() - surface.lightness()), 120);
    p.idField()->clearFocus();
  }
}

TEST_F(ConnectionPageTest, FirstFocusBeforeAnyMergeLoadsThePeersOnce) {
  ConnectionPage &p = makePage();
  ASSERT_FALSE(p.peersLoader().loaded());
  focusField();
  EXPECT_TRUE(p.peersLoader().loaded());
  EXPECT_EQ(core().callsOf("main_load_recent_peers").size(), 1u);
  EXPECT_EQ(core().callsOf("main_load_lan_peers").size(), 1u);
  p.idField()->clearFocus();
  p.idField()->setText(QStringLiteral("42"));
  focusField();
  EXPECT_EQ(core().callsOf("main_load_recent_peers").size(), 1u);
  EXPECT_EQ(p.idField()->selectedText(), QStringLiteral("42"));  // focus selects the whole ID
  p.idField()->clear();

  // A list arriving later updates the suggestions on show.
  QTest::keyClicks(p.idField(), QStringLiteral("77"));
  EXPECT_FALSE(p.autocompletePopup()->isVisible());
  lan.onLoadEvent(peersEvent(json::array({{{"id", "7788"}}})));
  EXPECT_TRUE(p.autocompletePopup()->isVisible());
  EXPECT_EQ(p.autocompletePopup()->model()->rowCount(), 1);
}

TEST_F(ConnectionPageTest, SuggestionsAskForOnlineStatesAndShowTheAnswers) {
  std::map<std::pair<QString, QString>, GlobalEventHandler> handlers;
  std::vector<std::pair<QString, QString>> removed;
  ConnectionPageHooks hooks;
  hooks.registerEventHandler = [&](const QString &name, const QString &tag, GlobalEventHandler handler) {
    return handlers.emplace(std::make_pair(name, tag), std::move(handler)).second;
  };
  hooks.unregisterEventHandler = [&](const QString &name, const QString &tag) { removed.emplace_back(name, tag); };
  recent.onLoadEvent(peersEvent(json::array({{{"id", "1234"}}, {{"id", "1299"}}, {{"id", "777"}}})));
  ConnectionPage &p = makePage(std::move(hooks));
  p.peersLoader().debounceMs = 10;
  const auto key = std::make_pair(QStringLiteral("callback_query_onlines"), AllPeersLoader::tag());
  ASSERT_TRUE(handlers.count(key));

  focusField();
  QTest::keyClicks(p.idField(), QStringLiteral("12"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("query_onlines").empty(); }));
  EXPECT_EQ(core().callsOf("query_onlines").back(), (json{{"ids", {"1234", "1299"}}}));

  handlers[key]({{"onlines", "1299"}, {"offlines", "1234"}});
  const auto *model = p.autocompletePopup()->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_FALSE(model->index(0).data(Peers::OnlineRole).toBool());
  EXPECT_TRUE(model->index(1).data(Peers::OnlineRole).toBool());

  page.reset();
  EXPECT_EQ(removed, (std::vector<std::pair<QString, QString>>{key}));
}

TEST_F(ConnectionPageTest, TheCoresOnlineAnswerDoesNotSendTheSameQueryAgain) {
  // A window with its real event stream: the stand-in posts its answer before it completes the call.
  cv::WindowContext window;
  PlatformFFI::of(window).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
  shelltest::runTask(PlatformFFI::of(window).init(QStringLiteral("main")));
  recent.onLoadEvent(peersEvent(json::array({{{"id", "1234"}}, {{"id", "1299"}}})));
  ConnectionPageHooks hooks;
  hooks.connect = [](const QString &, ConnectKind) {};
  hooks.peerSources = {&recent, &lan, {}, {}};
  hooks.registerEventHandler = globalEventRegistrar(window);
  ConnectionPage p(window, std::move(hooks));
  p.resize(700, 600);
  p.show();
  QApplication::setActiveWindow(&p);
  p.idField()->setFocus();
  cvtest::waitUntil([&] { return p.idField()->hasFocus(); });
  QCoreApplication::processEvents();
  QTest::keyClicks(p.idField(), QStringLiteral("12"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("query_onlines").empty(); }));
  // The answer marks both online; the rebuild it causes asks nothing more within the period.
  const auto *model = p.autocompletePopup()->model();
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return model->rowCount() == 2 && model->index(0).data(Peers::OnlineRole).toBool();
  }));
  cvtest::waitPastTimers(1000);
  EXPECT_EQ(core().callsOf("query_onlines").size(), 1u);
}

TEST(AutocompleteListHeight, FollowsTheOptionCount) {
  const std::pair<int, int> rows[] = {{0, 0}, {1, 52}, {2, 100}, {3, 146}, {4, 193}, {5, 200}, {40, 200}};
  for (auto [n, h] : rows) EXPECT_EQ(autocompleteListMaxHeight(n), h) << n;

  // One record without an id stands for "still loading": a busy indicator instead of rows.
  AutocompletePopup popup;
  popup.setOptions({Peer()});
  EXPECT_TRUE(popup.showsBusy());
  EXPECT_EQ(popup.model()->rowCount(), 0);
  popup.setOptions({Peer::fromId(QStringLiteral("1")), Peer::fromId(QStringLiteral("2"))});
  EXPECT_FALSE(popup.showsBusy());
  EXPECT_EQ(popup.model()->rowCount(), 2);
}

TEST_F(ConnectionPageTest, WindowEvents) {
  int rebuilds = 0;
  int edge = -1;
  bool maximized = false;
  ConnectionPageHooks hooks;
  hooks.rebuildAllViews = [&] { ++rebuilds; };
  hooks.setResizeEdgeSize = [&](int size) { edge = size; };
  hooks.isWindowMaximized = [&] { return maximized; };
  ConnectionPage &p = makePage(std::move(hooks));

  p.onWindowEvent(QStringLiteral("restore"));
  EXPECT_EQ(rebuilds, 0);  // no minimize before it
  p.onWindowEvent(QStringLiteral("minimize"));
  p.onWindowEvent(QStringLiteral("focus"));
  p.onWindowEvent(QStringLiteral("restore"));
  p.onWindowEvent(QStringLiteral("maximize"));
  EXPECT_EQ(rebuilds, 1);

  p.onWindowEnterFullScreen();
  EXPECT_EQ(edge, 0);
  p.onWindowLeaveFullScreen();
  EXPECT_EQ(edge, 5);
  maximized = true;
  p.onWindowLeaveFullScreen();
  EXPECT_EQ(edge, 0);

  p.onWindowClose();
  EXPECT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_on_main_window_close").size() == 1; }));
}

TEST_F(ConnectionPageTest, OutgoingOnlyBuildHasNoStatusLine) {
  core().script("is_outgoing_only", {{"value", true}});
  EXPECT_EQ(makePage().statusLine(), nullptr);
  page.reset();
  core().clearScripts();
  core().script("is_outgoing_only", {{"value", false}});
  EXPECT_NE(makePage().statusLine(), nullptr);
}

}  // namespace
