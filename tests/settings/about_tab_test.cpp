// The About tab and the Wayland card against the stand-in core.
#include "common/my_theme.h"
#include "drawn_colors.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/pages/settings/about_tab.h"
#include "models/ffi_model.h"
#include "models/session_ffi.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

// The tests show a settings widget in the fixture's window, steer the core with scripted answers
// and simulator commands, and wait for the widget to react, because its data arrives
// asynchronously. The Wayland tests share one piece of state, the stored token, which decides
// whether the card offers its clear button.
class AboutTabTest : public SettingsTest {
 protected:
  // Empties the token before the base teardown, so a test that stored "tok" leaves none behind.
  void TearDown() override {
    sim({{"cmd", "wayland_token"}, {"value", ""}});
    SettingsTest::TearDown();
  }
};

}  // namespace

TEST_F(AboutTabTest, ShowsNothingUntilVersionAndBuildDateArrive) {
  // The delay of 200 ms keeps the tab unloaded long enough for the check that no version label
  // exists yet.
  core().script("main_get_build_date", {{"value", "2026-12-01 10:00"}, {"delay_ms", 200}});
  auto *about = new AboutTab(context);
  show(about);
  EXPECT_EQ(find<QLabel>(about->content(), QStringLiteral("cvAboutVersion")), nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return about->loaded(); }));
  auto *version = find<QLabel>(about->content(), QStringLiteral("cvAboutVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), QStringLiteral("Version: ") + cvtest::await(bind().mainGetVersion()));
  EXPECT_EQ(find<QLabel>(about->content(), QStringLiteral("cvAboutBuildDate"))->text(),
            QStringLiteral("Build Date: 2026-12-01 10:00"));
  EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(AboutTabTest, WaylandCardShowsWithATokenAndReportsAFailedClear) {
  auto *card = new WaylandCard(context);
  show(card);
  // The card has asked for the token by now; draining then lets the answer arrive, so the absent
  // button is a result and not just an early look.
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_handle_wayland_screencast_restore_token").size() == 1; }));
  cvtest::drainPendingTasks(50);
  EXPECT_EQ(card->clearButton(), nullptr);

  ASSERT_EQ(sim({{"cmd", "wayland_token"}, {"value", "tok"}})["stored"], true);
  // Makes the card ask again, now that a token is stored.
  card->rebuild();
  ASSERT_TRUE(cvtest::waitUntil([&] { return card->clearButton() != nullptr; }));
  // The window's global session object hosts the confirmation.
  auto global = FFI::create(context);
  context.registry().put(global);

  // Scripted only after the button has appeared, because the card's own query goes through the
  // same core function. A text as the answer to clearing is shown as the error.
  core().script("main_handle_wayland_screencast_restore_token", {{"value", "portal refused"}});
  click(card->clearButton());
  QPushButton *ok = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // The confirmation is not part of the card, so all widgets of the application are searched.
    for (auto *b : QApplication::allWidgets())
      if (b->objectName() == QStringLiteral("cvWaylandClearOk")) ok = qobject_cast<QPushButton *>(b);
    return ok != nullptr;
  }));
  click(ok);
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (auto *w : QApplication::allWidgets())
      if (auto *l = qobject_cast<QLabel *>(w); l && l->isVisible() && l->text().contains(QStringLiteral("portal refused"))) return true;
    return false;
  }));
  EXPECT_NE(card->clearButton(), nullptr);  // the card stays
  // The prompts belong to the global session, so they are closed before it leaves the registry.
  sessionDialogs(*global).dismissAll();
  context.registry().remove<FFI>();
}

TEST_F(AboutTabTest, TheWaylandButtonTextStandsOutInBothThemes) {
  ASSERT_EQ(sim({{"cmd", "wayland_token"}, {"value", "tok"}})["stored"], true);
  // On the red face, the text of the other brightness would stand out less than these bounds ask.
  struct Case {
    const char *theme;
    const ThemeData &data;
    bool darkText;
  } cases[] = {{"light", MyTheme::lightTheme(), true}, {"dark", MyTheme::darkTheme(), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.theme);
    // The palette is set before the card is built, so the button is created and drawn in the
    // tested theme.
    window.setPalette(c.data.palette);
    auto *card = new WaylandCard(context);
    show(card);
    ASSERT_TRUE(cvtest::waitUntil([&] { return card->clearButton() != nullptr && card->clearButton()->isVisible(); }));
    QPushButton *button = card->clearButton();
    const QImage img = cvtest::drawn(button);
    // Inside the rounded corners: the face and the text only.
    const QRect inner = img.rect().adjusted(5, 5, -5, -5);
    const QColor face = cvtest::dominantColor(img, inner);
    EXPECT_GT(face.red(), face.green() + 40) << "the face is the error red: " << face.name().toStdString();
    EXPECT_GE(cvtest::textContrast(img, inner), 120);
    // The text's side of the face: darker in the light theme, lighter in the dark one.
    int darkest = 255, lightest = 0;
    // Finds both extremes of grey. If a face of grey 110 had pixels from 10 to 115, the distances
    // would be 100 and 5, which means dark text.
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) {
        darkest = std::min(darkest, qGray(img.pixel(x, y)));
        lightest = std::max(lightest, qGray(img.pixel(x, y)));
      }
    const int faceGrey = cvtest::greyOf(face);
    if (c.darkText)
      EXPECT_GT(faceGrey - darkest, lightest - faceGrey);
    else
      EXPECT_GT(lightest - faceGrey, faceGrey - darkest);
    // Removed so that the next theme starts without the old card in the window.
    delete card;
  }
}
