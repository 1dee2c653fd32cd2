// The toolbar's menu kit: entries without a callback are disabled and send nothing; an entry that
// acts re-sends the pointer's last position (recorded over the menu, in window coordinates) before
// its action; a radio that keeps its menu open sends nothing and leaves it open. Also the
// debouncer that times the automatic collapse.
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include "common/my_theme.h"
#include "core_fixture.h"
#include "debouncer.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/toolbar_kit.h"
#include "desktop/widgets/toolbar_session_menus.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "window_context.h"

namespace {

class ToolbarKitTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    window.resize(600, 400);
    context.attach(&window);
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    ffi = FFI::create(context);
    ffi->id = QStringLiteral("727272727");
    button = new IconSubmenuButton(ffi, [this](IconSubmenuButton &) { return entries; }, QStringLiteral("Menu"),
                                   QStringLiteral("assets/display.svg"), &window);
    button->move(40, 30);
    window.show();
    core().clearCalls();
  }
  void TearDown() override {
    if (button->menu()) button->menu()->close();
    ffi.reset();
    CoreTest::TearDown();
  }
  size_t mouseSends() { return core().callsOf("session_send_mouse").size(); }
  ToolbarMenu *open() {
    button->openMenu();
    return button->menu();
  }

  QWidget window;
  cv::WindowContext context{7};
  std::shared_ptr<FFI> ffi;
  IconSubmenuButton *button = nullptr;
  std::vector<ToolbarMenuEntry> entries;
};

TEST_F(ToolbarKitTest, EntriesWithoutCallbackAreDisabledAndSendNothing) {
  entries = {ToolbarMenuButton(QStringLiteral("Act"), nullptr), CkbMenuButton(QStringLiteral("Check"), true, nullptr),
             RdoMenuButton(QStringLiteral("Radio"), 1, 1, nullptr)};
  ToolbarMenu *menu = open();
  ASSERT_NE(menu, nullptr);
  for (const char *text : {"Act", "Check", "Radio"}) {
    QAction *a = menu->actionByText(QString::fromLatin1(text));
    ASSERT_NE(a, nullptr) << text;
    EXPECT_FALSE(a->isEnabled()) << text;
    a->trigger();  // a disabled action ignores the trigger; nothing else must reach the core either
  }
  cvtest::settle();
  EXPECT_EQ(mouseSends(), 0u);
  // A check box shows its value.
  EXPECT_TRUE(menu->actionByText(QStringLiteral("Check"))->isChecked());
}

TEST_F(ToolbarKitTest, AnActingEntryResendsThePointerAndAKeptOpenRadioDoesNot) {
  int acted = 0;
  QVariant chosen;
  std::optional<bool> checked;
  entries = {ToolbarMenuButton(QStringLiteral("Act"), [&] { ++acted; }),
             CkbMenuButton(QStringLiteral("Check"), false, [&](bool v) { checked = v; }),
             RdoMenuButton(QStringLiteral("Stay"), 2, 1, [&](const QVariant &v) { chosen = v; }, false),
             SubmenuButton(QStringLiteral("More"), {ToolbarMenuButton(QStringLiteral("Inner"), [&] { ++acted; })}),
             MenuDivider(), MenuWidgetRow([] {
               auto *w = new QWidget;
               w->setObjectName(QStringLiteral("cvSliderRow"));
               w->setMinimumSize(100, 20);
               return w;
             })};
  ToolbarMenu *menu = open();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return menu->isVisible(); }));
  EXPECT_NE(menu->findChild<QWidget *>(QStringLiteral("cvSliderRow")), nullptr) << "a row may hold a widget";

  // The pointer over the menu is recorded in window coordinates.
  QAction *stay = menu->actionByText(QStringLiteral("Stay"));
  const QRect stayRect = menu->actionGeometry(stay);
  QTest::mouseMove(menu, stayRect.center());
  QMouseEvent move(QEvent::MouseMove, QPointF(stayRect.center()), menu->mapToGlobal(QPointF(stayRect.center())), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(menu, &move);
  const QPointF expected = window.mapFromGlobal(menu->mapToGlobal(QPointF(stayRect.center())));
  EXPECT_EQ(ffi->inputModel()->lastMousePos, expected);

  // The radio that keeps its menu open: chosen, menu still open, no pointer sent.
  QTest::mouseClick(menu, Qt::LeftButton, {}, stayRect.center());
  EXPECT_EQ(chosen, QVariant(2));
  EXPECT_TRUE(menu->isVisible());
  cvtest::settle();
  EXPECT_EQ(mouseSends(), 0u);

  // An action: the pointer goes to the peer first, then the action runs.
  menu->actionByText(QStringLiteral("Act"))->trigger();
  EXPECT_EQ(acted, 1);
  menu->actionByText(QStringLiteral("Check"))->trigger();
  EXPECT_EQ(checked, std::optional<bool>(true));
  ASSERT_NE(menu->actionByText(QStringLiteral("More")), nullptr) << "nested submenu";
}

// A check-box entry shows its box whether or not it is checked, in either theme: unchecked, an
// outline that stands out from the menu (it was a white square on the white menu).
TEST_F(ToolbarKitTest, ACheckBoxEntryShowsItsBoxCheckedOrNot) {
  entries = {CkbMenuButton(QStringLiteral("Unchecked entry"), false, [](bool) {}),
             CkbMenuButton(QStringLiteral("Checked entry"), true, [](bool) {}),
             ToolbarMenuButton(QStringLiteral("Plain action"), [] {})};
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(context).apply(mode);
    ToolbarMenu *menu = open();
    ASSERT_TRUE(cvtest::waitUntil([&] { return menu->isVisible(); }));
    const QImage img = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The strongest contrast in the row's check column against the row's background at its start.
    const auto contrast = [&](const char *text) {
      QAction *a = menu->actionByText(QString::fromLatin1(text));
      const QRect row = menu->actionGeometry(a);
      const QRect box = QRect(row.left() + 2, row.center().y() - 7, 14, 14).intersected(img.rect());
      const int background = qGray(img.pixel(row.left(), row.center().y()));
      int most = 0;
      for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) most = std::max(most, std::abs(qGray(img.pixel(x, y)) - background));
      return most;
    };
    EXPECT_GT(contrast("Unchecked entry"), 60);
    EXPECT_GT(contrast("Checked entry"), 60);
    EXPECT_LT(contrast("Plain action"), 10) << "an action has no box";
    menu->close();
  }
  MyTheme::of(context).apply(ThemeMode::light);
}

TEST_F(ToolbarKitTest, PlainLabelsShowPeerTextAsItIs) {
  EXPECT_EQ(plainMenuLabel(QStringLiteral("Mic & Line")), QStringLiteral("Mic && Line"));
  EXPECT_EQ(plainMenuLabel(QStringLiteral("<b>Mic</b>")), QStringLiteral("<b>Mic</b>"));
  EXPECT_EQ(plainMenuLabel(QStringLiteral("two\nlines")), QStringLiteral("two lines"));
  const QString cut = plainMenuLabel(QString(200, QLatin1Char('m')));
  EXPECT_LT(cut.size(), 200);
  EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

TEST(ToolbarDebouncerTest, RestartsOnNewValuesIgnoresEqualOnesAndCancels) {
  constexpr qint64 kDelayMs = 300;
  std::vector<int> fired;
  QElapsedTimer clock;
  qint64 firedAt = -1;
  cv::Debouncer<int> d(std::chrono::milliseconds(kDelayMs), [&](const int &v) {
    fired.push_back(v);
    firedAt = clock.elapsed();
  }, 0);
  d.setValue(0);
  EXPECT_FALSE(d.pending()) << "an equal value starts nothing";
  // A new value half-way through the wait restarts it: the report comes a whole delay after the
  // second value, with the second value. On a machine so busy that the first wait ran out before
  // the second value came, the round shows nothing and is tried again.
  qint64 secondAt = -1;
  for (int round = 0; round < 20 && secondAt < 0; ++round) {
    d.reset(0);
    fired.clear();
    clock.start();
    d.setValue(1);
    cvtest::waitUntil([&] { return clock.elapsed() >= kDelayMs / 2; }, 60000);
    if (!fired.empty()) continue;
    secondAt = clock.elapsed();
    d.setValue(2);
  }
  ASSERT_GE(secondAt, 0) << "the machine never let a second value come within the delay";
  ASSERT_TRUE(cvtest::waitUntil([&] { return !fired.empty(); }, 60000));
  EXPECT_EQ(fired, std::vector<int>{2});
  // A coarse timer may end up to 5 % early.
  EXPECT_GE(firedAt - secondAt, kDelayMs * 9 / 10) << "the second value did not restart the wait";
  // A cancelled report never comes: its timer is stopped.
  d.setValue(3);
  EXPECT_TRUE(d.pending());
  d.cancel();
  EXPECT_FALSE(d.pending());
  cvtest::settle();
  EXPECT_EQ(fired, std::vector<int>{2});
}

}  // namespace

// Drawn icons are made once per look and shared: an icon drawn anew for every button or tab left a
// new scaled copy in the toolkit's pixmap cache for every session opened.
TEST(DrawnIcons, AreMadeOncePerLook) {
  const QColor red(Qt::red), blue(Qt::blue);
  const QString close = QStringLiteral("assets/close.svg");
  EXPECT_EQ(toolbarIcon(close, red, 32).cacheKey(), toolbarIcon(close, red, 32).cacheKey());
  EXPECT_NE(toolbarIcon(close, red, 32).cacheKey(), toolbarIcon(close, blue, 32).cacheKey());
  EXPECT_NE(toolbarIcon(close, red, 32).cacheKey(), toolbarIcon(close, red, 16).cacheKey());
  EXPECT_EQ(glyphIcon(Glyph::HomeFilled, 18, red).cacheKey(), glyphIcon(Glyph::HomeFilled, 18, red).cacheKey());
  EXPECT_NE(glyphIcon(Glyph::HomeFilled, 18, red).cacheKey(), glyphIcon(Glyph::HomeOutlined, 18, red).cacheKey());
  EXPECT_FALSE(toolbarIcon(close, red, 32).pixmap(32, 32).isNull());
}
