// The file questions and the text field as the window shows them: real overlay dialogs, clicked
// and typed into.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/my_theme.h"
#include "drawn_colors.h"
#include "file_ops_fixture.h"
#include "overlay_host.h"

using namespace filetest;

namespace {

const QString kDialogPeer = QStringLiteral("file-dialogs-peer");

// Here the questions go to real overlay dialogs, so the fixture's scripted answers play no part: a
// future ends only when a test presses a button or a key. The tests find widgets by object name or
// caption.
class FileDialogsTest : public FileSessionTest {
 protected:
  FileDialogsTest() : FileSessionTest(kDialogPeer) {}
  void SetUp() override {
    FileSessionTest::SetUp();
    // Has to follow the base SetUp, which installs its recorder in the same window. In the other
    // order the recorder would answer the questions and no dialog would appear.
    SessionPrompts::install(ctx(), std::make_shared<OverlaySessionPrompts>(ctx()));
    windows.front()->widget->show();
  }
  cv::WindowContext &ctx() { return windows.front()->ctx; }
  PromptSession session() { return PromptSession{ffi, ffi->sessionId}; }
  template <typename W>
  W *shown(const QString &name) {
    // Closed dialogs leave the screen at once but are deleted later: only what shows counts.
    cv::OverlayHost *host = cv::OverlayHost::existing(windows.front()->widget.get());
    // Without a host nothing has been shown yet. Returning null instead of failing lets the
    // callers poll this inside waitUntil.
    if (!host) return nullptr;
    // Goes through the matches rather than taking the first, because a closed dialog's widget of
    // the same name may come before the visible one.
    for (W *w : host->findChildren<W *>(name))
      if (w->isVisibleTo(host)) return w;
    return nullptr;
  }
  // Returns the first visible button with this caption, so a test has to wait until one dialog is
  // gone before it presses the same button in the next.
  QPushButton *button(const QString &text) {
    cv::OverlayHost *host = cv::OverlayHost::existing(windows.front()->widget.get());
    if (!host) return nullptr;
    for (auto *b : host->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisibleTo(host)) return b;
    return nullptr;
  }
  static QVariant resultOf(QFuture<QVariant> f) {
    cvtest::waitUntil([&] { return f.isFinished(); }, 30000);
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
  // The rows cover the three results: invalid for Skip, true for OK and Enter, false for Cancel
  // and Escape. Only the overwrite question offers Skip; the remove question must not.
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
    // A label that detects rich text would swallow the tags and show the name in bold, hence the
    // check for plain text below.
    p.content = QStringLiteral("<b>not bold</b>.txt");
    p.isIdentical = c.identical;
    p.showCheckbox = true;
    p.onCheckboxChanged = [&](bool on) { ticked = on; };
    QFuture<QVariant> f = SessionPrompts::of(ctx()).fileConfirm(session(), p);
    // showCheckbox is set in each case, so the box serves as the sign that the dialog is up and,
    // at the end of the loop, that it is gone.
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QCheckBox>(QStringLiteral("cvForAllConflicts")) != nullptr; }, 30000));
    auto *content = shown<QLabel>(QStringLiteral("cvFileConfirmContent"));
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->textFormat(), Qt::PlainText);  // a peer's file name is never markup
    EXPECT_EQ(shown<QLabel>(QStringLiteral("cvIdenticalFileTip")) != nullptr, c.identical);
    EXPECT_EQ(button(QStringLiteral("Skip")) != nullptr, c.hasSkip);
    auto *box = shown<QCheckBox>(QStringLiteral("cvForAllConflicts"));
    box->click();
    // The tick is reported when the box is clicked, before the question is answered.
    EXPECT_TRUE(ticked);
    const QString press = QString::fromUtf8(c.press);
    if (press == u"Escape" || press == u"Enter") {
      // The key goes to the checkbox, so the dialog must react to Escape and Enter even when a
      // child widget receives them.
      QTest::keyClick(box, press == u"Escape" ? Qt::Key_Escape : Qt::Key_Return);
    } else {
      ASSERT_NE(button(press), nullptr);
      button(press)->click();
    }
    EXPECT_EQ(resultOf(f), c.expected);
    // The next case looks for widgets with the same names and could otherwise pick up those of the
    // dialog that is just closing.
    cvtest::waitUntil([&] { return shown<QCheckBox>(QStringLiteral("cvForAllConflicts")) == nullptr; }, 30000);
  }
}

// The mean colour of an image's opaque pixels.
QColor opaqueMean(const QImage &image) {
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  double r = 0, g = 0, b = 0;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb px = img.pixel(x, y);
      // Transparent ground and faint edge pixels (alpha below 100 of 255) would pull the mean away
      // from the colour the glyph is drawn in.
      if (qAlpha(px) < 100) continue;
      r += qRed(px), g += qGreen(px), b += qBlue(px);
      ++n;
    }
  // With no opaque pixel at all, as for an empty icon, the result is an invalid colour. This
  // avoids a division by zero, and readable() reports it as a missing icon.
  return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// The glyphs of the file questions read in either theme: the Cancel cross takes the label's colour
// (the style's black cross vanished on a dark button) and the title's warning sign is red.
TEST_F(FileDialogsTest, IconsOfTheQuestionsFollowTheThemeAndTheWarningIsRed) {
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    // The theme is applied before the dialogs open, so that they are built in it.
    MyTheme::of(ctx()).apply(mode);
    const bool dark = mode == ThemeMode::dark;
    const auto readable = [&](const QString &label) {
      QPushButton *b = button(label);
      if (!b) return ::testing::AssertionFailure() << "no button " << label.toStdString();
      const QColor mean = opaqueMean(b->icon().pixmap(16, 16).toImage());
      if (!mean.isValid()) return ::testing::AssertionFailure() << label.toStdString() << " has no icon";
      // Lightness runs from 0 to 255. An icon must be above 180 in the dark theme and below 80 in
      // the light one; a middle grey passes in neither.
      if (dark ? mean.lightness() > 180 : mean.lightness() < 80) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << label.toStdString() << " icon " << mean.name().toStdString();
    };
    for (FileConfirmKind kind : {FileConfirmKind::overwrite, FileConfirmKind::remove}) {
      FileConfirmPrompt p;
      p.kind = kind;
      p.title = QStringLiteral("Overwrite");
      p.content = QStringLiteral("a.txt");
      QFuture<QVariant> f = SessionPrompts::of(ctx()).fileConfirm(session(), p);
      ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLabel>(QStringLiteral("cvWarningIcon")) != nullptr; }, 30000));
      const QColor warning = opaqueMean(shown<QLabel>(QStringLiteral("cvWarningIcon"))->pixmap().toImage());
      // The three bounds together accept shades of red but not orange or yellow, whose green part
      // is high.
      EXPECT_GT(warning.red(), 200) << warning.name().toStdString();
      EXPECT_LT(warning.green(), 100) << warning.name().toStdString();
      EXPECT_LT(warning.blue(), 100) << warning.name().toStdString();
      EXPECT_TRUE(readable(QStringLiteral("Cancel")));
      button(QStringLiteral("Cancel"))->click();
      EXPECT_EQ(resultOf(f), QVariant(false));
      cvtest::waitUntil([&] { return shown<QLabel>(QStringLiteral("cvWarningIcon")) == nullptr; }, 30000);
    }
    TextInputPrompt text;
    text.label = QStringLiteral("Rename a.txt");
    QFuture<QVariant> f = SessionPrompts::of(ctx()).textInput(session(), text);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTextInputField")) != nullptr; }, 30000));
    EXPECT_TRUE(readable(QStringLiteral("Cancel")));
    button(QStringLiteral("Cancel"))->click();
    // Only the wait matters here; the value is not compared.
    resultOf(f);
    cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTextInputField")) == nullptr; }, 30000);
  }
}

// The picker that saves a screenshot is drawn in the window's theme (the toolkit's own dialog stayed
// light in the dark theme); dismissed, it answers no file.
TEST_F(FileDialogsTest, TheSavePickerTakesTheWindowsTheme) {
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(ctx()).apply(mode);
    QFuture<QString> chosen = SessionPrompts::of(ctx()).chooseSaveFile(QStringLiteral("Save"), QStringLiteral("shot.png"),
                                                                     QStringLiteral("png"));
    // The picker is a top-level window and not a child of the overlay host, so shown() cannot find
    // it and the application's windows are searched instead.
    QFileDialog *picker = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) picker = d;
      return picker != nullptr;
    }));
    const QImage shot = cvtest::drawn(picker);
    // The most frequent colour stands for the background. A grey value below 128 counts as dark,
    // so both sides of the comparison are true in the dark theme and false in the light one.
    EXPECT_EQ(cvtest::greyOf(cvtest::dominantColor(shot, picker->rect())) < 128, mode == ThemeMode::dark);
    // It opens in the pictures folder, or the home folder where there is none, not in the folder
    // the program was started from.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString expected = QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    EXPECT_EQ(picker->directory().absolutePath(), QDir(expected).absolutePath());
    picker->reject();
    ASSERT_TRUE(cvtest::waitUntil([&] { return chosen.isFinished(); }));
    EXPECT_TRUE(chosen.result().isEmpty());
  }
}

TEST_F(FileDialogsTest, TheTextFieldShowsItsErrorUntilTypingAndClosesWithTheText) {
  TextInputPrompt p;
  p.label = QStringLiteral("Rename a.txt");
  p.text = QStringLiteral("a.txt");
  // The check returns the error to show, or an empty string to accept. Only exactly "b.txt" is
  // refused, so a single keystroke leads out of the error.
  p.check = [](const QString &t) { return t == u"b.txt" ? QStringLiteral("Already exists") : QString(); };
  QFuture<QVariant> f = SessionPrompts::of(ctx()).textInput(session(), p);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTextInputField")) != nullptr; }, 30000));
  QLineEdit *field = shown<QLineEdit>(QStringLiteral("cvTextInputField"));
  // Searched for directly, since the label exists but is hidden at first and shown() passes over
  // hidden widgets.
  QLabel *error = field->parentWidget()->findChild<QLabel *>(QStringLiteral("cvTextInputError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->isHidden());
  EXPECT_EQ(field->text(), QStringLiteral("a.txt"));
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("b.txt"));
  button(QStringLiteral("OK"))->click();
  EXPECT_EQ(error->text(), QStringLiteral("Already exists"));
  EXPECT_FALSE(error->isHidden());
  // A refused text must not answer the prompt: the dialog stays open and the future pending.
  EXPECT_FALSE(f.isFinished());
  // The Backspace leaves "b.tx", and this edit alone hides the error. Typing "t2" then passes
  // through the refused "b.txt" on the way to "b.txt2"; what counts is the text when Return is
  // pressed.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_TRUE(error->isHidden());
  QTest::keyClicks(field, QStringLiteral("t2"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(resultOf(f), QVariant(QStringLiteral("b.tx") + QStringLiteral("t2")));
}

TEST_F(FileDialogsTest, ALongFileNameWrapsInsideTheDialogInsteadOfBeingCutOff) {
  // 240 letters without a space give ordinary word wrap no place to break the line.
  const QString name = QString(40, u'n').repeated(6) + QStringLiteral(".txt");
  TextInputPrompt p;
  p.label = QStringLiteral("Rename ") + name;
  p.text = name;
  QFuture<QVariant> f = SessionPrompts::of(ctx()).textInput(session(), p);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTextInputField")) != nullptr; }, 30000));
  QLineEdit *field = shown<QLineEdit>(QStringLiteral("cvTextInputField"));
  // The label lies outside the field's direct parent, so the search starts one level higher.
  QWidget *content = field->parentWidget()->parentWidget();
  QLabel *label = nullptr;
  // Matched by its first word, because the name may contain zero-width spaces (U+200B) as places
  // to break. They are removed before the text is compared.
  for (QLabel *l : content->findChildren<QLabel *>())
    if (l->text().startsWith(QStringLiteral("Rename"))) label = l;
  ASSERT_NE(label, nullptr);
  // Every character of the name stays on show, over several lines within the dialog's width.
  EXPECT_EQ(label->text().remove(QChar(0x200B)), p.label);
  // Widths and heights mean something only after the layout has run.
  ASSERT_TRUE(cvtest::waitUntil([&] { return label->isVisible() && label->width() > 0; }));
  EXPECT_LE(content->width(), 500);
  // The smallest width the label needs must fit the width it has, or text would be cut off. At
  // least three lines of height show that the 251 characters really wrapped.
  EXPECT_LE(label->minimumSizeHint().width(), label->width());
  EXPECT_GE(label->height(), 3 * label->fontMetrics().height());
  QTest::keyClick(field, Qt::Key_Escape);
  // A dismissed text field answers with an invalid value, unlike a file question, where Escape
  // gives false.
  EXPECT_FALSE(resultOf(f).isValid());
}

}  // namespace
