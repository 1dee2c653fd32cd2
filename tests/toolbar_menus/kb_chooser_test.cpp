// The local keyboard type chooser: when it opens, its title, and a choice the core does not keep.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/translate.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "toolbar_fixture.h"

using namespace toolbartest;

namespace {

// Opens the keyboard type dialog against scripted core answers and inspects it through the object
// names of its widgets. The core's stored value decides both whether the dialog appears and which
// radio is checked. A click is therefore tested as a round trip: the choice is sent, the core is
// asked again, and its answer is what the dialog shows.
const QString kMacPeer = QStringLiteral("mac-peer");

class KbChooserTest : public ToolbarSessionTest {
 protected:
  KbChooserTest() : ToolbarSessionTest(kMacPeer) {}
  void SetUp() override {
    ToolbarSessionTest::SetUp();
    w->widget->show();
  }
  // Closed dialogs may still be waiting for deferred deletion, and findChild would return them, so
  // those deletions are carried out first. Look the dialog up again each time, since a kept
  // pointer may dangle.
  QWidget *chooser() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return w->widget->findChild<QWidget *>(QStringLiteral("cvKBLayoutTypeDialog"));
  }
};

}  // namespace

TEST(KbLayoutPlatform, OnlyAMacPeerNeedsTheLocalType) {
  EXPECT_EQ(getLocalPlatformForKBLayoutType(QStringLiteral("Mac OS")), QStringLiteral("Linux"));
  // The match is exact, so the lower-case "mac os" does not count.
  for (const char *p : {"Windows", "Linux", "Android", "", "mac os"})
    EXPECT_EQ(getLocalPlatformForKBLayoutType(QString::fromLatin1(p)), QString()) << p;
}

TEST_F(KbChooserTest, OpensForAMacPeerWithoutAValidStoredType) {
  struct Case {
    const char *platform;
    const char *stored;
    bool opens;
  };
  // Stored values are compared with case as well: "ISO" is valid, "iso" is not. The last case must
  // be one that opens, because the title check after the loop uses its dialog.
  const std::vector<Case> cases{{"Windows", "", false}, {"Mac OS", "ISO", false}, {"Mac OS", "Not ISO", false},
                                {"Mac OS", "iso", true},  {"Mac OS", "", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.platform << " / " << c.stored);
    // Removes the dialog of the previous case, which would otherwise be found again where none
    // should open.
    sessionDialogs(*ffi).dismissAll();
    cvtest::drainPendingTasks(50);
    core().clearScripts();
    core().script("get_local_kb_layout_type", {{"value", c.stored}});
    showKBLayoutTypeChooserIfNeeded(w->ctx, QString::fromLatin1(c.platform), sessionDialogs(*ffi));
    EXPECT_EQ(chooser() != nullptr, c.opens);
  }
  auto *title = chooser()->findChild<QLabel *>(QStringLiteral("cvKBChooserTitle"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), translate(w->ctx, QStringLiteral("Select local keyboard type")) + QStringLiteral(" (Linux)"));
}

TEST_F(KbChooserTest, AChoiceIsStoredAndTheDialogStaysOpen) {
  // The empty answer makes the dialog open.
  core().script("get_local_kb_layout_type", {{"value", ""}, {"once", true}});
  showKBLayoutTypeChooserIfNeeded(w->ctx, QStringLiteral("Mac OS"), sessionDialogs(*ffi));
  ASSERT_TRUE(chooser());
  // The core keeps "Not ISO".
  core().clearScripts();
  core().script("get_local_kb_layout_type", {{"value", "Not ISO"}});
  chooser()->findChild<QRadioButton *>(QStringLiteral("cvKBRadio_Not ISO"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return KBLayoutType::of(w->ctx).value() == QLatin1String("Not ISO"); }));
  const auto set = core().callsOf("set_local_kb_layout_type");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["kbLayoutType"], "Not ISO");
  ASSERT_TRUE(chooser());
  EXPECT_TRUE(chooser()->findChild<QRadioButton *>(QStringLiteral("cvKBRadio_Not ISO"))->isChecked());
  // A choice the core does not keep leaves the radios on what it answers.
  chooser()->findChild<QRadioButton *>(QStringLiteral("cvKBRadio_ISO"))->click();
  // Waits for the second store call, so that the checks below see the state after the refused
  // choice.
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("set_local_kb_layout_type").size() == 2; }));
  cvtest::drainPendingTasks(50);
  // The script still answers "Not ISO", which overrides the click on the other radio.
  EXPECT_EQ(KBLayoutType::of(w->ctx).value(), QStringLiteral("Not ISO"));
  EXPECT_FALSE(chooser()->findChild<QRadioButton *>(QStringLiteral("cvKBRadio_ISO"))->isChecked());
  QTest::mouseClick(chooser()->findChild<QPushButton *>(QStringLiteral("cvKBChooserClose")), Qt::LeftButton);
  EXPECT_TRUE(cvtest::waitUntil([&] { return chooser() == nullptr; }));
}
