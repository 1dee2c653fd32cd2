// The connection-manager window's long lists beside a plain QListView of the same rows with a
// trivial delegate (one line of text per row): 10,000 chat messages arriving at once, laid out and
// painted with the newest at the bottom; and 10,000 updates of the file-action log's entries, then
// painted. Each pair runs in one program so the ratio is read in one run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStringListModel>
#include <QStyledItemDelegate>

#include "bench_main.h"
#include "common/widgets/chat_page.h"
#include "desktop/pages/cm_file_log_page.h"

namespace {

// Shared by the row builders and by SetItemsProcessed, so items per second means rows arrived or
// updated, not iterations.
constexpr int kRows = 10000;
const QSize kViewSize(400, 450);

// One line of text per row, the row as high as the font.
class TrivialDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *p, const QStyleOptionViewItem &o, const QModelIndex &i) const override {
    p->drawText(o.rect, Qt::AlignLeft | Qt::AlignVCenter, i.data(Qt::DisplayRole).toString());
  }
  // The index is ignored, so rows differ in text but not in height.
  QSize sizeHint(const QStyleOptionViewItem &o, const QModelIndex &) const override {
    return {o.rect.width(), o.fontMetrics.height() + 4};
  }
};

QString chatText(int i) { return QStringLiteral("message number %1 from the client").arg(i); }

// Counts down from 9999, so the first element is the newest, stamped one second before now, and
// the last is message 0. Every third message (0, 3, 6 and so on) comes from "me", the rest from
// the peer.
QList<ChatMessage> chatMessages() {
  QList<ChatMessage> newestFirst;
  newestFirst.reserve(kRows);
  const QDateTime start = QDateTime::currentDateTime().addSecs(-kRows);
  const ChatUser peer{QStringLiteral("peer"), QStringLiteral("Peer")};
  const ChatUser me{QStringLiteral("me"), QStringLiteral("Me")};
  for (int i = kRows - 1; i >= 0; --i) newestFirst.append(ChatMessage{chatText(i), i % 3 ? peer : me, start.addSecs(i)});
  return newestFirst;
}

// Runs the show and first layout events here, before the caller's timed loop starts.
void showView(QListView &view) {
  view.resize(kViewSize);
  view.show();
  QApplication::processEvents();
}

// Rows laid out, the newest scrolled into view and the visible ones painted.
void settleAndPaint(QListView &view) {
  view.scrollToBottom();
  QApplication::processEvents();
  // repaint() paints before it returns; update() would only schedule a paint that could fall
  // outside this iteration.
  view.viewport()->repaint();
}

void BM_ChatArrive_ChatView(benchmark::State &state) {
  const QList<ChatMessage> messages = chatMessages();
  const QDateTime now = QDateTime::currentDateTime();
  ChatListView view;
  ChatMessageListModel rows;
  ChatBubbleDelegate delegate;
  view.setModel(&rows);
  view.setItemDelegate(&delegate);
  showView(view);
  for (auto _ : state) {
    // An empty list goes in first, so each iteration times a full arrival and not a second
    // hand-over of the same messages. No events are processed in between.
    rows.setMessages({}, QStringLiteral("me"), now);
    delegate.resetCache();
    rows.setMessages(messages, QStringLiteral("me"), now);
    settleAndPaint(view);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ChatArrive_PlainList(benchmark::State &state) {
  QStringList texts;
  // Oldest first, unlike chatMessages(), so message 9999 is the last row and scrolling to the
  // bottom shows it.
  for (int i = 0; i < kRows; ++i) texts << chatText(i);
  QListView view;
  QStringListModel rows;
  TrivialDelegate delegate;
  view.setModel(&rows);
  view.setItemDelegate(&delegate);
  showView(view);
  for (auto _ : state) {
    rows.setStringList({});
    rows.setStringList(texts);
    settleAndPaint(view);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Entry 250, for example, is localToRemote and named "folder 2/file-250.bin".
CmFileLog logEntry(int i) {
  CmFileLog e;
  e.id = i;
  e.action = i % 2 ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
  e.fileName = QStringLiteral("/home/user/files/folder %1/file-%2.bin").arg(i / 100).arg(i);
  e.totalSize = 1 << 20;
  e.status = JobState::inProgress;
  return e;
}

void BM_LogUpdates_FileLogView(benchmark::State &state) {
  // Declared before the model, which is given its address, so the table is destroyed after it.
  CmFileTable table;
  for (int i = 0; i < kRows; ++i) table.entries.append(logEntry(i));
  QListView view;
  CmFileLogListModel rows;
  CmFileLogDelegate delegate(*new cv::WindowContext(0, &view));
  rows.setTable(&table);
  view.setModel(&rows);
  view.setItemDelegate(&delegate);
  view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  showView(view);
  qint64 step = 0;
  for (auto _ : state) {
    ++step;
    for (int i = 0; i < kRows; ++i) {
      CmFileLog &e = table.entries[i];
      // The step makes each row's value differ from the last iteration's: row 1 goes from 4097 to
      // 8193. The remainder keeps it below totalSize, so row 0 is back at 0 on step 256.
      e.finishedSize = (step * 4096 + i) % e.totalSize;
      e.speed = double(4096 * (i % 7));
      // One signal per row, 10,000 in all, before settleAndPaint runs the event loop once.
      table.signalRow(i);
    }
    settleAndPaint(view);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LogUpdates_PlainList(benchmark::State &state) {
  QStringList texts;
  for (int i = 0; i < kRows; ++i) texts << logEntry(i).fileName;
  QListView view;
  QStringListModel rows(texts);
  TrivialDelegate delegate;
  view.setModel(&rows);
  view.setItemDelegate(&delegate);
  showView(view);
  qint64 step = 0;
  for (auto _ : state) {
    ++step;
    // The digit is added to the original text, so names don't grow. It changes every step (9, then
    // 0), because QStringListModel may skip the change signal for an equal string.
    for (int i = 0; i < kRows; ++i) rows.setData(rows.index(i), QString(texts[i] + QString::number(step % 10)));
    settleAndPaint(view);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_ChatArrive_ChatView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatArrive_PlainList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogUpdates_FileLogView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogUpdates_PlainList)->Unit(benchmark::kMillisecond);

// Each benchmark builds its views when it runs, not as globals, because Qt needs the application
// object before the first widget.
int main(int argc, char **argv) { return runBenchmarks(argc, argv, BenchApp::Widgets); }
