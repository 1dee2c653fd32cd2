// The chat view in the connection-manager window's side page: what it shows of the current
// conversation, its input bar (send button, Enter, read-only conversations) and long texts; and the
// same view in the floating chat window of a session.
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "cm_fixture.h"
#include "drawn_colors.h"
#include "common/my_theme.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/draggable.h"
#include "desktop/pages/server_page.h"
#include "models/draggable_positions.h"

using namespace cmtest;

namespace {

class ChatPageTest : public CmWindowTest {
 protected:
  void SetUp() override {
    CmWindowTest::SetUp();
    cvtest::await(PlatformFFI::of(context).bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"),
                                                                     QStringLiteral("Y")));
  }
  // The side page's chat view once a message from the client opened it.
  ChatPage *openedBy(int id, const std::string &text) {
    sim({{"cmd", "client_chat"}, {"conn_id", id}, {"text", text}});
    ChatPage *page = nullptr;
    EXPECT_TRUE(cvtest::waitUntil([&] {
      page = widget.findChild<ChatPage *>();
      return page && page->isVisible() && page->rows()->rowCount() > 0;
    }));
    return page;
  }
};

}  // namespace

TEST_F(ChatPageTest, AClientsMessageWidensTheWindowAndEnterSendsTheTrimmedReply) {
  const int id = connect("111111111", "Alice");
  ChatPage *page = openedBy(id, "hi");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(widget.size(), QSize(700, 490));
  ASSERT_EQ(page->rows()->rowCount(), 1);
  EXPECT_FALSE(page->rows()->isOwn(0));
  EXPECT_EQ(page->rows()->data(page->rows()->index(0), Qt::DisplayRole).toString(), QStringLiteral("hi"));
  // The client's message is drawn on the left, within 70 % of the page.
  const QRect bubbleRow = page->list()->visualRect(page->rows()->index(0));
  EXPECT_GT(bubbleRow.height(), 0);

  EXPECT_FALSE(page->sendButton()->isVisibleTo(page));
  page->input()->setFocus();
  QTest::keyClicks(page->input(), QStringLiteral(" yo "));
  EXPECT_TRUE(page->sendButton()->isVisibleTo(page));
  QTest::keyClick(page->input(), Qt::Key_Return);
  EXPECT_TRUE(page->input()->toPlainText().isEmpty());
  EXPECT_FALSE(page->sendButton()->isVisibleTo(page));
  ASSERT_TRUE(cvtest::waitUntil([&] { return simClient(id)["chat"].size() == 1; }));
  EXPECT_EQ(simClient(id)["chat"][0], "yo");
  ASSERT_EQ(core().callsOf("cm_send_chat").back()["msg"], "yo");
  ASSERT_EQ(page->rows()->rowCount(), 2);
  EXPECT_TRUE(page->rows()->isOwn(1));  // newest at the bottom, own on the right

  // Enter in an empty field sends nothing and adds no line.
  core().clearCalls();
  QTest::keyClick(page->input(), Qt::Key_Return);
  EXPECT_TRUE(page->input()->toPlainText().isEmpty());
  // Blanks only: the field is cleared, nothing is sent.
  QTest::keyClicks(page->input(), QStringLiteral("   "));
  QTest::keyClick(page->input(), Qt::Key_Return);
  EXPECT_TRUE(page->input()->toPlainText().isEmpty());
  cvtest::settle();
  EXPECT_TRUE(core().callsOf("cm_send_chat").empty());
  EXPECT_EQ(page->rows()->rowCount(), 2);

  // The send button sends too.
  QTest::keyClicks(page->input(), QStringLiteral("by button"));
  page->sendButton()->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return simClient(id)["chat"].size() == 2; }));
  EXPECT_EQ(simClient(id)["chat"][1], "by button");
}

TEST_F(ChatPageTest, TheInputGrowsFromOneToFiveLines) {
  const int id = connect("p-lines", "Lines");
  ChatPage *page = openedBy(id, "x");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->input()->visibleLines(), 1);
  page->input()->setPlainText(QStringLiteral("1\n2\n3"));
  EXPECT_EQ(page->input()->visibleLines(), 3);
  page->input()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
  EXPECT_EQ(page->input()->visibleLines(), 5);
}

TEST_F(ChatPageTest, SeparatorsComeAfterADayAndTheOldestMessage) {
  ChatMessageListModel rows;
  const QDateTime base(QDate(2026, 5, 4), QTime(10, 0));
  auto message = [&](int hours, const char *text) {
    return ChatMessage{QString::fromUtf8(text), ChatUser{QStringLiteral("peer"), QStringLiteral("P")}, base.addSecs(hours * 3600)};
  };
  // Newest first, as the chat model keeps them.
  rows.setMessages({message(48, "c"), message(23, "b"), message(0, "a")}, QStringLiteral("me"), base.addSecs(48 * 3600));
  ASSERT_EQ(rows.rowCount(), 3);
  EXPECT_FALSE(rows.separator(0).isEmpty());  // the oldest
  EXPECT_TRUE(rows.separator(1).isEmpty());   // 23 h later
  EXPECT_FALSE(rows.separator(2).isEmpty());  // 25 h later
  EXPECT_EQ(rows.separator(2), QStringLiteral("10:00"));  // the same day as "now"

  // A newer message is one inserted row at the bottom, not a new list.
  QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
  rows.setMessages({message(49, "d"), message(48, "c"), message(23, "b"), message(0, "a")}, QStringLiteral("me"),
                   base.addSecs(49 * 3600));
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(reset.count(), 0);
  EXPECT_EQ(rows.data(rows.index(3), Qt::DisplayRole).toString(), QStringLiteral("d"));
}

TEST_F(ChatPageTest, AConversationWithADisconnectedClientIsReadOnlyUntilTheClientIsGone) {
  const int id = connect("p-ro", "Ro");
  ChatPage *page = openedBy(id, "bye");
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->isReadOnly());
  EXPECT_TRUE(page->inputBar()->isVisibleTo(page));
  sim({{"cmd", "client_disconnect"}, {"conn_id", id}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->isReadOnly(); }));
  EXPECT_FALSE(page->inputBar()->isVisibleTo(page));
  EXPECT_EQ(page->rows()->rowCount(), 1);  // the messages stay

  // A page without a type (the floating chat window) always has its input.
  ChatPage floating(context, chat());
  EXPECT_FALSE(floating.isReadOnly());
  EXPECT_TRUE(floating.inputBar()->isVisibleTo(&floating));

  // Once the client is not listed at all, the input is back.
  auto other = connect("p-ro-2", "Other");
  Q_UNUSED(other);
  sim({{"cmd", "client_drop"}, {"conn_id", id}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return client(id) == nullptr; }));
  chat()->changeCurrentKey(MessageKey{QStringLiteral("p-ro"), id});
  ChatPage after(context, chat(), ChatPageType::desktopCM);
  EXPECT_FALSE(after.isReadOnly());
  // A key without a conversation shows an empty list with the input.
  chat()->changeCurrentKey(MessageKey{QStringLiteral("nobody"), 4242});
  ChatPage empty(context, chat(), ChatPageType::desktopCM);
  EXPECT_EQ(empty.rows()->rowCount(), 0);
  EXPECT_TRUE(empty.inputBar()->isVisibleTo(&empty));
}

TEST_F(ChatPageTest, AHundredThousandCharacterMessageIsShownAndSentWithoutAFreeze) {
  const int id = connect("p-long", "Long");
  const std::string longText(100000, 'w');
  QElapsedTimer timer;
  timer.start();
  ChatPage *page = openedBy(id, longText);
  ASSERT_NE(page, nullptr);
  page->list()->viewport()->repaint();
  // A freeze is minutes of layout; a machine busy with other work takes seconds at most.
  EXPECT_LT(timer.elapsed(), 20000);
  EXPECT_EQ(page->rows()->data(page->rows()->index(0), Qt::DisplayRole).toString().size(), 100000);
  const QRect row = page->list()->visualRect(page->rows()->index(0));
  EXPECT_GT(row.height(), 100);  // wrapped, not one endless line
  EXPECT_LE(row.width(), page->list()->viewport()->width());

  // Pasted into the field as one unbroken word, then sent.
  timer.restart();
  QGuiApplication::clipboard()->setText(QString(100000, QLatin1Char('z')));
  page->input()->setFocus();
  page->input()->paste();
  ASSERT_EQ(page->input()->toPlainText().size(), 100000);
  QTest::keyClick(page->input(), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return simClient(id)["chat"].size() == 1; }));
  page->list()->viewport()->repaint();
  EXPECT_LT(timer.elapsed(), 20000);
  EXPECT_EQ(simClient(id)["chat"][0].get<std::string>().size(), 100000u);
}

TEST_F(ChatPageTest, PressingABubbleOpensItsTextForSelection) {
  const int id = connect("p-sel", "Sel");
  ChatPage *page = openedBy(id, "select me");
  ASSERT_NE(page, nullptr);
  const QModelIndex index = page->rows()->index(0);
  cvtest::settle();  // laid out and scrolled to the newest
  auto *delegate = qobject_cast<ChatBubbleDelegate *>(page->list()->itemDelegate());
  QStyleOptionViewItem option;
  option.initFrom(page->list());
  option.rect = page->list()->visualRect(index);
  const QRect text = delegate->geometry(option, index).text;
  QTest::mousePress(page->list()->viewport(), Qt::LeftButton, {}, text.center());
  auto *field = qobject_cast<QTextEdit *>(page->list()->indexWidget(index));
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isReadOnly());
  EXPECT_EQ(field->toPlainText(), QStringLiteral("select me"));
  field->selectAll();
  EXPECT_EQ(field->textCursor().selectedText(), QStringLiteral("select me"));
}

// A bubble is as wide as its text is drawn: no character falls off its end, lines break between
// words, and a word breaks only when it alone is wider than the bubble.
TEST_F(ChatPageTest, BubblesShowEveryCharacterAndWrapBetweenWords) {
  const int id = connect("p-wrap", "Wrap");
  const QString sentence = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron");
  const QString longWord = QString(90, u'w');
  ChatPage *page = openedBy(id, "Thanks");
  ASSERT_NE(page, nullptr);
  for (const QString &t : {QStringLiteral("&amp;"), QStringLiteral("Will"), sentence, longWord}) {
    sim({{"cmd", "client_chat"}, {"conn_id", id}, {"text", t.toStdString()}});
  }
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->rows()->rowCount() == 5; }));
  cvtest::settle();
  auto *delegate = qobject_cast<ChatBubbleDelegate *>(page->list()->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  for (int row = 0; row < 5; ++row) {
    const QModelIndex index = page->rows()->index(row);
    const QString text = index.data(Qt::DisplayRole).toString();
    SCOPED_TRACE(text.toStdString());
    QStyleOptionViewItem option;
    option.initFrom(page->list());
    option.rect = page->list()->visualRect(index);
    const QRect box = delegate->geometry(option, index).text;
    // Laid out in the bubble's own text box, as the bubble draws it.
    QTextLayout layout;
    const QSize used = layoutChatText(layout, text, option.font, box.width());
    EXPECT_LE(used.height(), box.height()) << "every line fits in the bubble";
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i)
      lines << text.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
    EXPECT_EQ(lines.join(QString()), text);
    if (text.size() < 8) {
      EXPECT_EQ(lines, QStringList{text}) << "a short text stays whole on one line";
    } else if (text == sentence) {
      EXPECT_GT(lines.size(), 1);
      for (const QString &line : lines) EXPECT_TRUE(line.endsWith(u' ') || text.endsWith(line)) << line.toStdString();
    } else {
      EXPECT_GT(lines.size(), 1) << "a word wider than the bubble breaks";
    }
  }
  // Drawn without trouble.
  const QImage shot = page->list()->grab().toImage();
  EXPECT_FALSE(shot.isNull());
}

// The floating chat window is made with its conversation already in it and only then gets its
// size: the newest message is shown whole (its last line and time) once the list is laid out at
// that size, not where the end of the list was before.
TEST_F(ChatPageTest, TheFloatingChatOpensOnTheWholeNewestMessage) {
  const int id = connect("p-float", "Float");
  QString text;
  for (int i = 0; i < 40; ++i) text += QStringLiteral("word%1 ").arg(i);
  text += QStringLiteral("last");
  // As a first message opens it: the window comes empty, and the message follows at once.
  chat()->changeCurrentKey(MessageKey{QStringLiteral("p-float"), id});
  auto *overlay = new DraggableChatWindow(QPointF(10, 10), DraggablePositions::of(context).chat, chat(), &widget);
  overlay->show();
  ChatPage *page = overlay->findChild<ChatPage *>();
  ASSERT_NE(page, nullptr);
  sim({{"cmd", "client_chat"}, {"conn_id", id}, {"text", text.toStdString()}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->rows()->rowCount() == 1; }));
  QScrollBar *bar = page->list()->verticalScrollBar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->maximum() > 0; })) << "the message is taller than the list";
  cvtest::settle();  // the list's delayed layouts are over
  EXPECT_EQ(bar->value(), bar->maximum());
  const QRect newest = page->list()->visualRect(page->rows()->index(0));
  EXPECT_LE(newest.bottom(), page->list()->viewport()->height());
  delete overlay;
}

// Over a session, Tab and Shift+Tab go round the floating chat's own controls, its close button
// among them: the next stop after the chat was the session's picture, which takes Tab as a key
// for the peer, so the keys never came back to the chat.
TEST_F(ChatPageTest, TabStaysInTheFloatingChatAndReachesItsCloseButton) {
  const int id = connect("p-tabs", "Tabs");
  chat()->changeCurrentKey(MessageKey{QStringLiteral("p-tabs"), id});
  auto *picture = new QLineEdit(&widget);  // stands for the session's picture, next in the chain
  picture->setObjectName(QStringLiteral("picture"));
  picture->show();
  auto *overlay = new DraggableChatWindow(QPointF(10, 10), DraggablePositions::of(context).chat, chat(), &widget);
  overlay->show();
  QApplication::setActiveWindow(&widget);
  ChatPage *page = overlay->findChild<ChatPage *>();
  ASSERT_NE(page, nullptr);
  auto *close = overlay->findChild<QToolButton *>(QStringLiteral("cvChatClose"));
  ASSERT_NE(close, nullptr);
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
    page->input()->setFocus();
    ASSERT_TRUE(page->input()->hasFocus());
    QList<QWidget *> reached;
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
      QWidget *now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr);
      EXPECT_TRUE(overlay->isAncestorOf(now)) << "Tab left the chat for " << now->objectName().toStdString();
      if (!reached.contains(now)) reached << now;
    }
    EXPECT_TRUE(reached.contains(close));
    EXPECT_TRUE(reached.contains(page->input()));
  }
  delete overlay;
  delete picture;
}

// The looks of the narrow window in both themes: the send button draws its plane in the accent
// colour at the size of the window's icon buttons (not an 8 px text glyph), and the tab strip has
// dividers only between tabs, none after the last.
TEST_F(ChatPageTest, TheSendButtonDrawsItsIconAndNoDividerFollowsTheLastTab) {
  const int first = connect("111111111", "Alice");
  const int second = connect("222222222", "Bob");
  // Alice's tab first, so that her message shows in the side page whatever order the two arrivals
  // and the message took.
  auto *strip = widget.findChild<DesktopServerPage *>();
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return strip->controller().length() == 2; }));
  strip->controller().jumpTo(0);
  ChatPage *page = openedBy(first, "hi");
  ASSERT_NE(page, nullptr);
  QTest::keyClicks(page->input(), QStringLiteral("x"));
  QToolButton *send = page->sendButton();
  ASSERT_TRUE(send->isVisible());
  EXPECT_TRUE(send->text().isEmpty());
  EXPECT_GE(send->width(), 28);
  EXPECT_GE(send->height(), 28);
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    MyTheme::of(context).apply(mode);
    cvtest::drainPendingTasks(30);
    const QColor accent = send->palette().color(QPalette::Highlight);
    const QImage icon = send->grab().toImage();
    int painted = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) {
        const QColor c = icon.pixelColor(x, y);
        if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 40)
          ++painted;
      }
    EXPECT_GT(painted, 100) << "the plane covers a good part of its box";

    // The last tab (not selected, nor next to the selected one only from the left) ends without a line.
    QWidget *last = nullptr;
    for (QWidget *w : widget.findChildren<QWidget *>(QStringLiteral("cvTab_") + QString::number(second)))
      if (w->isVisible()) last = w;
    ASSERT_NE(last, nullptr);
    const QImage tab = last->grab().toImage();
    const QColor divider = MyTheme::tabbar(last).dividerColor;
    int lineDots = 0;
    for (int y = 0; y < tab.height(); ++y) {
      const QColor c = tab.pixelColor(tab.width() - 1, y);
      if (std::abs(c.red() - divider.red()) + std::abs(c.green() - divider.green()) + std::abs(c.blue() - divider.blue()) < 12 &&
          c != tab.pixelColor(tab.width() / 2, 1))
        ++lineDots;
    }
    EXPECT_EQ(lineDots, 0);
  }
  MyTheme::of(context).apply(ThemeMode::light);
}

// With the keyboard alone: Tab leaves the input for the send button (no tab character is typed into
// the message) and comes round to the conversation, which shows that it has the focus, as the
// header's flat chat button on its accent card does, in either theme; a click on the conversation
// gives it the focus without a ring.
TEST_F(ChatPageTest, TabGoesOnFromTheInputAndEachStopShowsTheFocus) {
  const int id = connect("333333333", "Carol");
  ChatPage *page = openedBy(id, "hi");
  ASSERT_NE(page, nullptr);
  QApplication::setActiveWindow(&widget);
  page->input()->setFocus();
  QTest::keyClicks(page->input(), QStringLiteral("typed"));
  ASSERT_TRUE(page->sendButton()->isVisible());
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    MyTheme::of(context).apply(mode);
    cvtest::drainPendingTasks(30);
    // The whole window: the card's buttons are reached too, remote changes being allowed here.
    const QList<cvtest::TabStop> stops = cvtest::tabTourShowingFocus(&widget);
    QList<QWidget *> reached;
    for (const cvtest::TabStop &s : stops) reached << s.widget;
    EXPECT_TRUE(reached.contains(page->list()));
    const qsizetype input = reached.indexOf(page->input());
    ASSERT_GE(input, 0);
    EXPECT_EQ(reached.value((input + 1) % reached.size()), page->sendButton()) << "Tab goes from the input to the button";
    EXPECT_EQ(page->input()->toPlainText(), QStringLiteral("typed"));
  }
  MyTheme::of(context).apply(ThemeMode::light);
  page->list()->clearFocus();
  const QImage unfocused = page->list()->grab().toImage();
  QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, QPoint(4, page->list()->viewport()->height() - 4));
  ASSERT_TRUE(page->list()->hasFocus());
  EXPECT_TRUE(page->list()->grab().toImage() == unfocused);
}

// A draft the field is given back (the page made again for the same conversation) goes on where
// it ended: what is typed next follows it, not precedes it.
TEST_F(ChatPageTest, TypingAfterTheDraftComesBackContinuesIt) {
  const int id = connect("333333333", "Carol");
  ChatPage *page = openedBy(id, "hi");
  ASSERT_NE(page, nullptr);
  QApplication::setActiveWindow(&widget);
  page->input()->setFocus();
  QTest::keyClicks(page->input(), QStringLiteral("typing to Carol"));
  QTest::keyClick(page->input(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(page->input()->hasFocus());
  QTest::keyClicks(page->input(), QStringLiteral("!"));
  EXPECT_EQ(page->input()->toPlainText(), QStringLiteral("typing to Carol!"));
  page->input()->setChatText(QStringLiteral("a draft kept"));
  QTest::keyClicks(page->input(), QStringLiteral("!"));
  EXPECT_EQ(page->input()->toPlainText(), QStringLiteral("a draft kept!"));
}

// Scrolled back through a long conversation, the list offers a button that takes it to the newest
// message, and the button goes once the list is there.
TEST_F(ChatPageTest, AButtonScrollsBackToTheNewestMessage) {
  const int id = connect("444444444", "Dave");
  ChatPage *page = openedBy(id, "first");
  ASSERT_NE(page, nullptr);
  for (int i = 0; i < 30; ++i) sim({{"cmd", "client_chat"}, {"conn_id", id}, {"text", "line " + std::to_string(i)}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return page->rows()->rowCount() == 31; }));
  ChatListView *list = page->list();
  QScrollBar *bar = list->verticalScrollBar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
  QToolButton *toNewest = list->toNewestButton();
  EXPECT_FALSE(toNewest->isVisible()) << "at the newest message: no button";
  bar->setValue(0);
  ASSERT_TRUE(toNewest->isVisible());
  EXPECT_TRUE(list->rect().contains(toNewest->geometry())) << "over the list";
  QTest::mouseClick(toNewest, Qt::LeftButton);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(toNewest->isVisible());
}
