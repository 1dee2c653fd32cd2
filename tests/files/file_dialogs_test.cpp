// The file questions and the text field as the window shows them: real overlay dialogs, clicked
// and typed into.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "file_ops_fixture.h"
#include "overlay_host.h"

using namespace filetest;

namespace {

const QString kDialogPeer = QStringLiteral("file-dialogs-peer");

class FileDialogsTest : public FileSessionTest {
 protected:
  FileDialogsTest() : FileSessionTest(kDialogPeer) {}
  void SetUp() override {
    FileSessionTest::SetUp();
    SessionPrompts::install(ctx(), std::make_shared<OverlaySessionPrompts>(ctx()));
    windows.front()->widget->show();
  }
  cv::WindowContext &ctx() { return windows.front()->ctx; }
  PromptSession session() { return PromptSession{ffi, ffi->sessionId}; }
  template <typename W>
  W *shown(const QString &name) {
    // Closed dialogs leave the screen at once but are deleted later: only what shows counts.
    cv::OverlayHost *host = cv::OverlayHost::existing(windows.front()->widget.get());
    if (!host) return nullptr;
    for (W *w : host->findChildren<W *>(name))
      if (w->isVisibleTo(host)) return w;
    return nullptr;
  }
  QPushButton *button(const QString &text) {
    cv::OverlayHost *host = cv::OverlayHost::existing(windows.front()->widget.get());
    if (!host) return nullptr;
    for (auto *b : host->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisibleTo(host)) return b;
    return nullptr;
  }
  static QVariant resultOf(QFuture<QVariant> f) {
    cvtest::waitUntil([&] { return f.isFinished(); }, 2000);
    return f.isFinished() && f.resultCount() ? f.result() : QVariant(QStringLiteral("<none>"));
  }
};

TEST_F(FileDialogsTest, QuestionsAnswerByTheirButtonsAndReportTheBox) {
  struct Case {
    FileConfirmKind kind;
    bool identical;
    const char *press;  // a button, or "Escape" / "Enter"
    QVariant expected;  // invalid: Skip
    bool hasSkip;
  };
  const std::vector<Case> cases = {
      {FileConfirmKind::overwrite, true, "Skip", QVariant(), true},
      {FileConfirmKind::overwrite, false, "OK", true, true},
      {FileConfirmKind::overwrite, false, "Escape", false, true},
      {FileConfirmKind::remove, false, "Cancel", false, false},
      {FileConfirmKind::remove, false, "Enter", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.press);
    bool ticked = false;
    FileConfirmPrompt p;
    p.kind = c.kind;
    p.title = QStringLiteral("Overwrite");
    p.content = QStringLiteral("<b>not bold</b>.txt");
    p.isIdentical = c.identical;
    p.showCheckbox = true;
    p.onCheckboxChanged = [&](bool on) { ticked = on; };
    QFuture<QVariant> f = SessionPrompts::of(ctx()).fileConfirm(session(), p);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QCheckBox>(QStringLiteral("cvForAllConflicts")) != nullptr; }, 2000));
    auto *content = shown<QLabel>(QStringLiteral("cvFileConfirmContent"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->textFormat(), Qt::PlainText);  // a peer's file name is never markup
    EXPECT_EQ(shown<QLabel>(QStringLiteral("cvIdenticalFileTip")) != nullptr, c.identical);
    EXPECT_EQ(button(QStringLiteral("Skip")) != nullptr, c.hasSkip);
    auto *box = shown<QCheckBox>(QStringLiteral("cvForAllConflicts"));
    box->click();
    EXPECT_TRUE(ticked);
    const QString press = QString::fromUtf8(c.press);
    if (press == u"Escape" || press == u"Enter") {
      QTest::keyClick(box, press == u"Escape" ? Qt::Key_Escape : Qt::Key_Return);
    } else {
      ASSERT_NE(button(press), nullptr);
      button(press)->click();
    }
    EXPECT_EQ(resultOf(f), c.expected);
    cvtest::waitUntil([&] { return shown<QCheckBox>(QStringLiteral("cvForAllConflicts")) == nullptr; }, 1000);
  }
}

TEST_F(FileDialogsTest, TheTextFieldShowsItsErrorUntilTypingAndClosesWithTheText) {
  TextInputPrompt p;
  p.label = QStringLiteral("Rename a.txt");
  p.text = QStringLiteral("a.txt");
  p.check = [](const QString &t) { return t == u"b.txt" ? QStringLiteral("Already exists") : QString(); };
  QFuture<QVariant> f = SessionPrompts::of(ctx()).textInput(session(), p);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTextInputField")) != nullptr; }, 2000));
  QLineEdit *field = shown<QLineEdit>(QStringLiteral("cvTextInputField"));
  QLabel *error = field->parentWidget()->findChild<QLabel *>(QStringLiteral("cvTextInputError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isHidden());
  EXPECT_EQ(field->text(), QStringLiteral("a.txt"));
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("b.txt"));
  button(QStringLiteral("OK"))->click();
  EXPECT_EQ(error->text(), QStringLiteral("Already exists"));
  EXPECT_FALSE(error->isHidden());
  EXPECT_FALSE(f.isFinished());
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(error->isHidden());
  QTest::keyClicks(field, QStringLiteral("t2"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(resultOf(f), QVariant(QStringLiteral("b.tx") + QStringLiteral("t2")));
}

}  // namespace
