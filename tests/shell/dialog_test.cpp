// The dialog frame's keys and the overlay dialog manager: tags, closing, busy boxes, masks.
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QApplication>
#include <QtTest/QTest>

#include "back_hooks.h"
#include "common/my_theme.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/popup_menu.h"
#include "fallback_focus.h"
#include "overlay_host.h"
#include "shell_fixture.h"

using cvtest::await;

namespace {

class DialogTest : public cvtest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    manager = std::make_unique<OverlayDialogManager>(ctx);
  }
  void TearDown() override {
    manager.reset();
    ShellTest::TearDown();
  }

  // A dialog with two fields and OK / Cancel; counts what the keyboard ran.
  QFuture<QVariant> showForm(const QString &tag = {}, DialogShowOptions options = {}) {
    options.tag = tag;
    return manager->show(
        [this](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
          auto *content = new QWidget;
          auto *layout = new QVBoxLayout(content);
          first = new QLineEdit;
          second = new QLineEdit;
          layout->addWidget(first);
          layout->addWidget(second);
          CustomAlertDialog::Options frame;
          frame.content = content;
          frame.onSubmit = [this, close] {
            ++submits;
            close(QStringLiteral("ok"));
          };
          frame.onCancel = [this, close] {
            ++cancels;
            close({});
          };
          DialogButtonOptions cancelButton;
          cancelButton.isOutline = true;
          cancelButton.onPressed = frame.onCancel;
          DialogButtonOptions okButton;
          okButton.onPressed = frame.onSubmit;
          frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), cancelButton),
                           dialogButton(ctx, QStringLiteral("OK"), okButton)};
          frame.content = content;
          dialog = new CustomAlertDialog(frame);
          return dialog;
        },
        options);
  }
  // A dialog of the usual kind (okCancelDialog): the field `first` above `below`.
  QFuture<QVariant> showOkCancel(QWidget *below) {
    return manager->show([this, below](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
      auto *content = new QWidget;
      auto *layout = new QVBoxLayout(content);
      first = new QLineEdit;
      layout->addWidget(first);
      layout->addWidget(below);
      dialog = okCancelDialog(
          ctx, nullptr, content,
          [this, close] {
            ++submits;
            close(QStringLiteral("ok"));
          },
          [this, close] {
            ++cancels;
            close({});
          });
      return dialog;
    });
  }

  int openEntries() { return cv::OverlayHost::of(window.get())->entries().size(); }

  std::unique_ptr<OverlayDialogManager> manager;
  QPointer<CustomAlertDialog> dialog;
  QPointer<QLineEdit> first, second;
  int submits = 0, cancels = 0;
};

TEST_F(DialogTest, EscapeCancelsAndEnterSubmitsThroughRealKeys) {
  auto cancelled = showForm(QStringLiteral("a"));
  ASSERT_TRUE(dialog);
  QTest::keyClick(first, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(await(cancelled).isValid());
  EXPECT_FALSE(manager->existing(QStringLiteral("a")));
  cvtest::waitUntil([&] { return openEntries() == 0; });
  EXPECT_EQ(openEntries(), 0);

  auto submitted = showForm(QStringLiteral("b"));
  QTest::keyClick(second, Qt::Key_Enter);  // numpad Enter
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(await(submitted).toString(), QStringLiteral("ok"));
  EXPECT_FALSE(manager->existing(QStringLiteral("b")));
}

TEST_F(DialogTest, TabMovesTheFocusAndStopsEnterFromSubmitting) {
  auto future = showForm();
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(dialog->tabPressed());
  EXPECT_TRUE(second->hasFocus() || QApplication::focusWidget() == second.data());
  QTest::keyClick(second, Qt::Key_Return);
  EXPECT_EQ(submits, 0);
  EXPECT_FALSE(future.isFinished());
  QTest::keyClick(second, Qt::Key_Escape);  // Escape still cancels
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(future.isFinished());
}

// Shift+Tab went forward like Tab. It goes back, round from the first field to the last button,
// whether the keyboard reports Backtab or Tab with Shift held.
TEST_F(DialogTest, ShiftTabMovesTheFocusBackwards) {
  for (const Qt::Key key : {Qt::Key_Backtab, Qt::Key_Tab}) {
    SCOPED_TRACE(key == Qt::Key_Backtab ? "Backtab" : "Shift+Tab");
    auto future = showForm();
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), second.data());
    QTest::keyClick(second, key, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), first.data());
    QTest::keyClick(first, key, Qt::ShiftModifier);
    auto *last = qobject_cast<QPushButton *>(QApplication::focusWidget());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text(), QStringLiteral("OK"));
    QTest::keyClick(last, key, Qt::ShiftModifier);
    auto *before = qobject_cast<QPushButton *>(QApplication::focusWidget());
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->text(), QStringLiteral("Cancel"));
    manager->dismissAll();
    cvtest::waitUntil([&] { return openEntries() == 0; });
  }
}

// A click on the dialog's own background (between the fields) took the keyboard away from the
// field that had it.
TEST_F(DialogTest, AClickOnTheBackgroundLeavesTheFocusInTheField) {
  auto future = showForm();
  second->setFocus();
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == second.data(); }));
  const QPoint background(dialog->width() - 2, dialog->height() / 3);
  QWidget *under = dialog->childAt(background);
  ASSERT_TRUE(!under || under->focusPolicy() == Qt::NoFocus);
  QTest::mouseClick(dialog, Qt::LeftButton, {}, background);
  EXPECT_EQ(QApplication::focusWidget(), second.data());
  manager->dismissAll();
}

// The dialog's buttons take no Enter of their own: a user who tabbed to OK or Cancel and pressed
// Enter got nothing at all.
TEST_F(DialogTest, AfterTabEnterPressesTheFocusedButton) {
  for (const char *text : {"Cancel", "OK"}) {
    const QString label = QString::fromLatin1(text);
    SCOPED_TRACE(label.toStdString());
    submits = cancels = 0;
    auto future = showForm();
    first->setFocus();
    QWidget *focus = first;
    for (int i = 0; i < 4 && !(qobject_cast<QPushButton *>(focus) && static_cast<QPushButton *>(focus)->text() == label); ++i) {
      QTest::keyClick(focus, Qt::Key_Tab);
      focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
    }
    ASSERT_TRUE(qobject_cast<QPushButton *>(focus));
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(submits, label == QLatin1String("OK") ? 1 : 0);
    EXPECT_EQ(cancels, label == QLatin1String("Cancel") ? 1 : 0);
    EXPECT_TRUE(future.isFinished());
    cvtest::waitUntil([&] { return openEntries() == 0; });
  }
}

// With Tab on a button Enter presses it, so the button shows that it has the focus, in either
// theme, without changing its size.
TEST_F(DialogTest, AButtonReachedWithTabShowsItsFocus) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(ctx).apply(mode);
    auto future = showForm();
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
      SCOPED_TRACE(button->text().toStdString());
      first->setFocus();
      const QSize size = button->sizeHint();
      const QImage plain = button->grab().toImage();
      button->setFocus(Qt::TabFocusReason);
      ASSERT_EQ(QApplication::focusWidget(), button);
      EXPECT_NE(button->grab().toImage(), plain) << "the focus shows";
      EXPECT_EQ(button->sizeHint(), size);
    }
    manager->dismissAll();
    cvtest::waitUntil([&] { return openEntries() == 0; });
  }
  MyTheme::of(ctx).apply(ThemeMode::light);
}

// In a dialog of the usual kind the second field is reached with Tab; Enter there submitted
// nothing. Nor did it once a click on a part without focus of its own (a tag chip) had given the
// focus to the dialog itself.
TEST_F(DialogTest, OkCancelDialogsSubmitFromAFieldReachedWithTab) {
  for (const bool onTheDialog : {false, true}) {
    SCOPED_TRACE(onTheDialog ? "the dialog has the focus" : "the second field has the focus");
    submits = cancels = 0;
    second = new QLineEdit;
    auto future = showOkCancel(second);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(dialog->tabPressed());
    ASSERT_EQ(QApplication::focusWidget(), second.data());
    QWidget *target = second;
    if (onTheDialog) {
      dialog->setFocus(Qt::MouseFocusReason);
      target = dialog;
    }
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(cancels, 0);
    EXPECT_EQ(await(future).toString(), QStringLiteral("ok"));
    cvtest::waitUntil([&] { return openEntries() == 0; });
  }
}

// A multi-line note reached with Tab keeps its Enter for a new line.
TEST_F(DialogTest, OkCancelDialogsLeaveEnterToAMultiLineFieldReachedWithTab) {
  QPointer<QPlainTextEdit> note = new QPlainTextEdit;
  auto future = showOkCancel(note);
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), note.data());
  QTest::keyClicks(note, QStringLiteral("a"));
  QTest::keyClick(note, Qt::Key_Return);
  QTest::keyClicks(note, QStringLiteral("b"));
  EXPECT_EQ(submits, 0);
  EXPECT_EQ(note->toPlainText(), QStringLiteral("a\nb"));
  QTest::keyClick(note, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(future.isFinished());
}

TEST_F(DialogTest, FrameWithoutActionsConsumesEscapeButLetsEnterThrough) {
  int parentKeys = 0;
  struct Spy : QObject {
    int *count;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::KeyPress) ++*count;
      return false;
    }
  } spy;
  spy.count = &parentKeys;
  auto *frame = new CustomAlertDialog({nullptr, std::nullopt, new QLineEdit, {}, {0, 0}, {500, 500}, {}, {}});
  frame->setParent(window.get());
  frame->show();
  auto *field = frame->findChild<QLineEdit *>();
  window->installEventFilter(&spy);
  QTest::keyClick(field, Qt::Key_Escape);  // consumed: never reaches the window
  EXPECT_EQ(parentKeys, 0);
  QTest::keyClick(field, Qt::Key_Return);  // not consumed: the field passes it on to its parents
  EXPECT_GE(parentKeys, 1);
  delete frame;
}

TEST_F(DialogTest, ShowingUnderAnOpenTagClosesTheDialogAlreadyThere) {
  auto old = showForm(QStringLiteral("same"));
  QPointer<CustomAlertDialog> oldDialog = dialog;
  auto fresh = showForm(QStringLiteral("same"));
  // The first is closed with no result instead of lingering unreachable on screen.
  EXPECT_TRUE(old.isFinished());
  EXPECT_FALSE(await(old).isValid());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(oldDialog);
  EXPECT_EQ(manager->tags(), QStringList{QStringLiteral("same")});
  EXPECT_EQ(openEntries(), 1);
  // dismissByTag reaches the new one.
  manager->dismissByTag(QStringLiteral("same"));
  EXPECT_TRUE(fresh.isFinished());
  EXPECT_FALSE(manager->existing(QStringLiteral("same")));
}

TEST_F(DialogTest, ALateCloseOfAnUnfiledDialogLeavesTheFilingOfAnotherAlone) {
  OverlayDialogManager::Close firstClose;
  auto one = manager->show([&](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    firstClose = close;
    return new CustomAlertDialog({nullptr, std::nullopt, new QWidget, {}, {0, 0}, {500, 500}, {}, {}});
  }, {QStringLiteral("t")});
  auto two = showForm(QStringLiteral("t"));
  firstClose(QStringLiteral("late"));  // already completed: no effect on "t" filed for the second
  EXPECT_FALSE(await(one).isValid());
  EXPECT_TRUE(manager->existing(QStringLiteral("t")));
  EXPECT_FALSE(two.isFinished());
}

TEST_F(DialogTest, DismissAllClosesEveryDialogAndKeepsTheCounter) {
  manager->dismissAll();  // nothing open: nothing happens
  auto a = showForm();
  auto b = showForm();
  const QString loading = manager->showLoading(QStringLiteral("Waiting"));
  EXPECT_EQ(manager->tags(), (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
  EXPECT_EQ(loading, QStringLiteral("2"));
  EXPECT_EQ(openEntries(), 3);
  manager->dismissAll();
  EXPECT_TRUE(a.isFinished());
  EXPECT_TRUE(b.isFinished());
  EXPECT_TRUE(manager->tags().isEmpty());
  cvtest::waitUntil([&] { return openEntries() == 0; });
  EXPECT_EQ(openEntries(), 0);
  EXPECT_EQ(manager->showLoading(QStringLiteral("Again")), QStringLiteral("3"));
}

TEST_F(DialogTest, EscapeInABusyBoxClosesEveryDialogAndRunsOnCancel) {
  auto form = showForm(QStringLiteral("form"));
  int cancelled = 0;
  const QString tag = manager->showLoading(QStringLiteral("Connecting..."), [&] { ++cancelled; });
  auto *host = cv::OverlayHost::of(window.get());
  auto *busy = host->entries().last()->findChild<CustomAlertDialog *>();
  ASSERT_NE(busy, nullptr);
  QTest::keyClick(busy, Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(form.isFinished());
  EXPECT_FALSE(manager->existing(tag));
}

TEST_F(DialogTest, MaskClicksAndBackRequestsFollowTheDismissOptions) {
  auto kept = showForm(QStringLiteral("kept"));
  auto *mask = cv::OverlayHost::of(window.get())->entries().last();
  QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_FALSE(kept.isFinished());
  EXPECT_TRUE(cv::BackHooks::of(ctx).dispatch());  // consumed while a dialog is open
  EXPECT_FALSE(kept.isFinished());
  manager->dismissAll();
  EXPECT_FALSE(cv::BackHooks::of(ctx).dispatch());

  DialogShowOptions options;
  options.clickMaskDismiss = true;
  auto byMask = showForm(QStringLiteral("mask"), options);
  mask = cv::OverlayHost::of(window.get())->entries().last();
  QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));  // inside the dialog: stays
  EXPECT_FALSE(byMask.isFinished());
  QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(byMask.isFinished());

  options.clickMaskDismiss = false;
  options.backDismiss = true;
  auto byBack = showForm(QStringLiteral("back"), options);
  EXPECT_TRUE(cv::BackHooks::of(ctx).dispatch());
  EXPECT_TRUE(byBack.isFinished());
  EXPECT_FALSE(manager->existing(QStringLiteral("back")));
}

TEST_F(DialogTest, WithoutAWindowShowFailsAndFilesNothing) {
  cv::WindowContext bare;
  OverlayDialogManager lonely(bare);
  auto future = lonely.show([](auto, auto, auto) -> QWidget * { return new QWidget; });
  EXPECT_TRUE(future.isFinished());
  try {
    future.waitForFinished();
    FAIL() << "expected a failure";
  } catch (const DialogError &e) {
    EXPECT_EQ(e.message, QString::fromUtf8(OverlayDialogManager::kNoOverlayMessage));
  }
  EXPECT_TRUE(lonely.tags().isEmpty());
  EXPECT_EQ(lonely.showLoading(QStringLiteral("x")), QStringLiteral("0"));
}

TEST_F(DialogTest, APageCanHostItsOwnDialogs) {
  auto *page = new QWidget(window.get());
  page->setGeometry(100, 100, 400, 300);
  page->show();
  manager->setOverlayState(cv::OverlayHost::of(page));
  auto future = showForm();
  EXPECT_EQ(cv::OverlayHost::of(page)->entries().size(), 1);
  EXPECT_EQ(cv::OverlayHost::of(page)->geometry(), page->rect());
  EXPECT_TRUE(page->isAncestorOf(dialog));
  manager->dismissAll();
}

TEST_F(DialogTest, MobileActionsFlagFollowsTheStoredOption) {
  core().script("get_local_ui_option", {{"value", "N"}});
  manager->loadMobileActionsOverlayVisible();
  EXPECT_FALSE(manager->mobileActionsOverlayVisible());
  manager->hideMobileActionsOverlay();  // no entry: nothing changes, nothing stored
  manager->setMobileActionsOverlayVisible(true);
  EXPECT_TRUE(manager->mobileActionsOverlayVisible());
  cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); });
  const auto writes = core().callsOf("set_local_ui_option");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["k"], "showMobileActions");
  EXPECT_EQ(writes[0]["v"], "Y");
}

}  // namespace

// A dialog takes the keys while it is up. When it went, they passed to whatever came next in the
// window's tab order (a terminal opened behind "Connecting..." took no typing until clicked).
TEST_F(DialogTest, AClosedDialogGivesTheKeysBackToWhatHadThem) {
  auto *behind = new QLineEdit(window.get());
  auto *other = new QLineEdit(window.get());  // next in the tab order
  behind->show();
  other->show();
  behind->setFocus();
  ASSERT_TRUE(cvtest::waitUntil([&] { return behind->hasFocus(); }));

  // One dialog, closed by Escape, closed by its tag, and a busy box that grabs the keys a moment
  // after it shows.
  auto a = showForm(QStringLiteral("a"));
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Escape);
  EXPECT_TRUE(behind->hasFocus()) << "after Escape";
  showForm(QStringLiteral("b"));
  second->setFocus();
  manager->dismissByTag(QStringLiteral("b"));
  EXPECT_TRUE(behind->hasFocus()) << "after a close by tag";
  const QString busy = manager->showLoading(QStringLiteral("Connecting..."));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !behind->hasFocus(); })) << "the busy box takes the keys";
  manager->dismissByTag(busy);
  EXPECT_TRUE(behind->hasFocus()) << "after the busy box";

  // Stacked: the top one gives the keys to the one below, which hands them on when it goes.
  showForm(QStringLiteral("low"));
  first->setFocus();
  QPointer<QLineEdit> lowField = first;
  showForm(QStringLiteral("top"));
  second->setFocus();
  manager->dismissByTag(QStringLiteral("top"));
  EXPECT_TRUE(lowField && lowField->hasFocus()) << "the lower dialog's field";
  manager->dismissByTag(QStringLiteral("low"));
  EXPECT_TRUE(behind->hasFocus()) << "after both";

  // The lower one closed first: the top keeps the keys, then gives them to what the lower held.
  showForm(QStringLiteral("low"));
  first->setFocus();
  showForm(QStringLiteral("top"));
  QPointer<QLineEdit> topField = second;
  topField->setFocus();
  manager->dismissByTag(QStringLiteral("low"));
  EXPECT_TRUE(topField && topField->hasFocus());
  manager->dismissByTag(QStringLiteral("top"));
  EXPECT_TRUE(behind->hasFocus()) << "past a lower dialog that went first";

  // A busy box that holds the keys goes while another dialog stays up: the keys go to that dialog,
  // and from it back to what had them before the busy box.
  const QString waiting = manager->showLoading(QStringLiteral("Connecting..."));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !behind->hasFocus(); }));
  showForm(QStringLiteral("meanwhile"));
  manager->dismissByTag(waiting);
  QWidget *now = QApplication::focusWidget();
  EXPECT_TRUE(now && dialog && (now == dialog.data() || dialog->isAncestorOf(now))) << "the dialog still up";
  manager->dismissByTag(QStringLiteral("meanwhile"));
  EXPECT_TRUE(behind->hasFocus()) << "past the busy box that went first";

  // What had the keys went away meanwhile: nothing is forced.
  showForm(QStringLiteral("c"));
  first->setFocus();
  delete behind;
  manager->dismissByTag(QStringLiteral("c"));
  EXPECT_TRUE(other->hasFocus() || !QApplication::focusWidget() || QApplication::focusWidget() == other);
}

// The page that had the keys is made anew while the dialog is up (a settings tab built again after
// the dialog changed a setting): the keys go back to the same control of the new page, not to
// whatever follows in the tab order.
TEST_F(DialogTest, AClosedDialogGivesTheKeysToTheSameControlOfAPageMadeAnew) {
  const auto makePage = [this] {
    auto *page = new QWidget(window.get());
    page->setObjectName(QStringLiteral("cvRebuiltCard"));
    auto *column = new QVBoxLayout(page);
    column->addWidget(new QLineEdit(page));
    column->addWidget(new QCheckBox(QStringLiteral("one"), page));
    column->addWidget(new QCheckBox(QStringLiteral("two"), page));
    page->show();
    return page;
  };
  auto *other = new QLineEdit(window.get());  // before the page in the tab order
  other->show();
  QPointer<QWidget> page = makePage();
  auto *had = page->findChildren<QCheckBox *>().at(1);
  had->setFocus();
  ASSERT_TRUE(cvtest::waitUntil([&] { return had->hasFocus(); }));
  showForm(QStringLiteral("d"));
  first->setFocus();
  delete page;
  QWidget *again = makePage();
  manager->dismissByTag(QStringLiteral("d"));
  EXPECT_EQ(QApplication::focusWidget(), again->findChildren<QCheckBox *>().at(1));
}

// A dialog that an item of a popup menu opens and that takes the keys while the menu is still up:
// the keys came from the menu, which is gone when the dialog closes. They go back to what had them
// before the menu, and with nothing left to go back to, to the window's fallback; never to whatever
// follows in the tab order.
TEST_F(DialogTest, ADialogOpenedFromAMenuGivesTheKeysBackPastTheMenu) {
  auto *next = new QLineEdit(window.get());  // would come next in the tab order
  auto *fallback = new QLineEdit(window.get());
  next->show();
  fallback->show();
  cv::setFallbackFocus(window.get(), fallback);
  QPointer<QLineEdit> behind;
  auto openFromMenu = [&] {
    std::vector<PopupMenuItem> items(1);
    items[0].text = QStringLiteral("Add ID");
    items[0].onTap = [&] {
      showForm();
      first->setFocus();  // at once, while the menu holds the keys
    };
    QFuture<void> menu = showMenu(window.get(), std::move(items), QRect(10, 10, 1, 1));
    QWidget *barrier = openPopupBarrier(window.get());
    ASSERT_TRUE(barrier);
    QTest::mouseClick(barrier->findChild<QPushButton *>(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return menu.isFinished(); }));
    ASSERT_TRUE(first && first->hasFocus());
  };
  const struct {
    const char *why;
    bool focusBehind, dropBehind;
    bool toFallback;
  } cases[] = {
      {"what had the keys before the menu takes them back", true, false, false},
      {"it went away meanwhile: the fallback", true, true, true},
      {"nothing had them: the fallback", false, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    behind = new QLineEdit(window.get());
    behind->show();
    if (c.focusBehind) {
      behind->setFocus();
      ASSERT_TRUE(cvtest::waitUntil([&] { return behind->hasFocus(); }));
    } else if (QWidget *f = QApplication::focusWidget()) {
      f->clearFocus();
    }
    openFromMenu();
    if (c.dropBehind) delete behind;
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), c.toFallback ? static_cast<QWidget *>(fallback) : behind.data());
    EXPECT_FALSE(next->hasFocus());
    delete behind;
  }
}
