// The file-transfer window over real Qt windows and the real stand-in core: a tab and a session per
// peer, the calls other windows make, the close rules of tabs and the window, drops from the
// desktop, and the job list.
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QUrl>

#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/refresh_wrapper.h"
#include "core_fixture.h"
#include "desktop/file_transfer_window.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "utils/task_helpers.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/file_manager_view.h"
#include "common/widgets/popup_menu.h"
#include "fake_side.h"
#include "log.h"
#include "models/file_model.h"
#include "models/job_list_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "sub_window_fixture.h"
#include "window_env.h"

using nlohmann::json;

namespace {

// Notes the texts of labels as they are shown, so a box that comes and goes quickly is seen.
class ShownLabels : public QObject {
 public:
  // A filter on the application object sees events on their way to other objects too, so labels
  // made after this point are noted without anyone naming them.
  ShownLabels() { qApp->installEventFilter(this); }
  ~ShownLabels() override { qApp->removeEventFilter(this); }
  QStringList texts;

 protected:
  // The text is read at the moment of the show event, so a text set later on a visible label is
  // not noted. Returning false lets the event go on to the label as usual.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show)
      if (auto *l = qobject_cast<QLabel *>(watched)) texts << l->text();
    return false;
  }
};

// Fixture that puts the file-transfer root view into each window the base fixture opens. With
// fakeSides set, the browser sides are recorders, and a test can read from them what the page
// asked to be sent.
class FileWindowTest : public cvtest::SubWindowFixture {
 protected:
  FileWindowTest() : SubWindowFixture(WindowType::FileTransfer) {}
  // The side maker is put in place before the root view is built, so the sides of the first tab
  // come from it already.
  void buildWindow(cv::WindowContext &ctx, const json &params, QWidget *top) override {
    if (fakeSides)
      FileBrowserSideMaker::of(ctx).make = [this](FFI &, bool isLocal) {
        // The caller gets ownership of the side. The fixture keeps a plain pointer to it, which is
        // good for as long as the page that holds the side is open.
        auto side = std::make_unique<cvtest::RecordingSide>(isLocal);
        (isLocal ? localSides : remoteSides).push_back(side.get());
        return side;
      };
    auto *lay = new QVBoxLayout(top);
    // As the window start-up does: a wrapper that can build the root view again.
    cv::WindowContext *c = &ctx;
    // The builder can run again after this function has returned, so it holds its own copy of
    // params and a pointer to the context.
    lay->addWidget(new RefreshWrapper([c, params](QWidget *) { return fileTransferWindowRoot(*c, params); }, top));
    top->resize(1200, 700);
  }
  // The order matters: tabs are cleared while their windows still exist, then the work this queued
  // gets time to run, and the base fixture comes last. This runs even when a failed ASSERT ended
  // the test early, so the option written here does not depend on how far the test got.
  void TearDown() override {
    for (int id : facility->subWindowIds())
      if (auto *p = tabPage(id)) p->controller().clear();
    cvtest::drainPendingTasks(300);
    sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "enable-confirm-closing-tabs"}, {"value", ""}});
    SubWindowFixture::TearDown();
  }

  // Gives null when the id has no context, the context has no window, or the window holds no tab
  // page. The page is looked up in the widget tree on each call, so after a rebuild it gives the
  // one now in place.
  FileManagerTabPage *tabPage(int id) {
    auto *ctx = facility->contextOf(id);
    return ctx && ctx->window() ? ctx->window()->findChild<FileManagerTabPage *>() : nullptr;
  }
  // Counts the recorded calls that name this peer and ask for file transfer. A call without one of
  // these keys falls back to the default and is not counted.
  size_t sessionsAdded(const std::string &peer) {
    size_t n = 0;
    for (auto &c : core().callsOf("session_add_sync"))
      if (c.value("id", std::string()) == peer && c.value("isFileTransfer", false)) ++n;
    return n;
  }
  // Plays a desktop drop as two events, the enter first, since a widget accepts a drag there
  // before it is offered the drop. Both events point at the mime data on this stack frame, which
  // works because sendEvent returns after delivery.
  static void dropOn(QWidget *target, const QStringList &paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const auto &p : paths) urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    // Dividing by 2.0 keeps the half pixel of an odd size: a width of 401 gives 200.5, which
    // toPoint rounds to 201 for the enter event.
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(target, &drop);
  }

  std::vector<cvtest::RecordingSide *> localSides, remoteSides;
  // Read by buildWindow, so a change has an effect on windows opened after it.
  bool fakeSides = true;
};

// The tab page and page pointers taken at the start are compared again after the repeated request
// and after the rebuild, so a page that was replaced by an equal one would be noticed.
TEST_F(FileWindowTest, OneTabAndOneSessionPerPeerAndRepeatedRequestsOnlySelect) {
  // Made before the window opens, because the connecting box may be shown and gone again before
  // openWindow returns.
  ShownLabels shown;
  const int win = openWindow({{"type", 2}, {"id", "111222333"}, {"password", "pw-secret-1"}, {"connToken", "tok-secret-1"}});
  FileManagerTabPage *tabs = tabPage(win);
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->controller().length(), 1);
  FileManagerPage *page = tabs->pageOf(QStringLiteral("111222333"));
  ASSERT_NE(page, nullptr);
  // The session is registered under "ft_" followed by the peer id, and the page must use that same
  // object, not a second one.
  EXPECT_EQ(ctxOf(win).registry().find<FFI>(QStringLiteral("ft_111222333")), page->ffi());
  EXPECT_EQ(sessionsAdded("111222333"), 1u);
  EXPECT_TRUE(cvtest::waitUntil([&] { return shown.texts.contains(QStringLiteral("Connecting...")); }))
      << "the connecting box shows over the page";
  // The two ends of the title are checked and the text between them is left open.
  EXPECT_TRUE(cvtest::waitUntil([&] {
    const QString title = ctxOf(win).window()->windowTitle();
    return title.startsWith(QStringLiteral("111222333")) && title.endsWith(QStringLiteral(" - File Transfer - Taveron"));
  }))
      << ctxOf(win).window()->windowTitle().toStdString();
  EXPECT_TRUE(loggedContaining(QStringLiteral("File manager page init success with id 111222333")));

  // The same peer again: its tab is selected, no second session, and the secrets are not logged.
  call(win, QStringLiteral("new_file_transfer"),
       QString::fromStdString(json{{"type", 2}, {"id", "111222333"}, {"password", "pw-secret-2"}, {"connToken", "tok-secret-2"}}.dump()));
  // The second request carries another password and token, so a count that stays at 1 shows that
  // tabs are matched by peer id.
  EXPECT_EQ(tabs->controller().length(), 1);
  EXPECT_EQ(sessionsAdded("111222333"), 1u);
  EXPECT_EQ(tabs->pageOf(QStringLiteral("111222333")), page);
  // This check comes before the two negative ones: it proves the call was logged, so the missing
  // secrets are not just the result of an empty log.
  EXPECT_TRUE(loggedContaining(QStringLiteral("[FileTransfer] call new_file_transfer with args")));
  // The shared beginning "pw-secret" covers the passwords of both requests, and "tok-secret" below
  // does the same for the tokens.
  EXPECT_FALSE(loggedContaining(QStringLiteral("pw-secret"))) << "the password is masked";
  EXPECT_FALSE(loggedContaining(QStringLiteral("tok-secret"))) << "the connection token is masked";

  // Arguments that are not JSON or have no text id are logged and add nothing.
  for (const QString &bad : {QStringLiteral("not json"), QStringLiteral("{\"id\": 5}"), QStringLiteral("{}"), QStringLiteral("[1]")}) {
    // The log is emptied in each round. Otherwise the message from the first bad argument would
    // satisfy the check for the other three.
    logs.clear();
    call(win, QStringLiteral("new_file_transfer"), bad);
    EXPECT_TRUE(loggedContaining(QStringLiteral("Failed to open a file transfer tab"))) << bad.toStdString();
    EXPECT_EQ(tabs->controller().length(), 1) << bad.toStdString();
  }
  // Another peer gets its own tab and session; an unknown method is answered with nothing.
  call(win, QStringLiteral("new_file_transfer"), QStringLiteral("{\"type\":2,\"id\":\"444555666\"}"));
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(sessionsAdded("444555666"), 1u);
  // The id given here has an open tab, so the empty answer is due to the method name and not to an
  // unknown peer.
  EXPECT_FALSE(call(win, QStringLiteral("active_session"), QStringLiteral("111222333")).isValid());

  // A rebuild of the window keeps its tabs, pages and sessions.
  call(win, QStringLiteral("rebuild"));
  cvtest::drainPendingTasks(100);
  // The tab page is searched for afresh, after the queued work has run, so this compares the
  // widget now in the window with the one from before the rebuild.
  ASSERT_EQ(tabPage(win), tabs);
  EXPECT_EQ(tabs->controller().length(), 2);
  EXPECT_EQ(tabs->pageOf(QStringLiteral("111222333")), page);
  EXPECT_EQ(sessionsAdded("111222333"), 1u);
}

// One window goes through all the stages, and each stage starts with the tabs the one before left.
// The tab count runs 1, 1 (cancelled), 0, 1, 2, 0, 2, 2 (cancelled), 0, 1, 0, so moving or
// removing a stage changes what the later ones start from.
TEST_F(FileWindowTest, ClosingTabsAndTheWindowFollowTheCloseRules) {
  const int win = openWindow({{"type", 2}, {"id", "700000001"}});
  FileManagerTabPage *tabs = tabPage(win);
  ASSERT_NE(tabs, nullptr);

  // One tab whose end-of-connection note is cancelled: the window and the tab stay.
  tabs->tryShowTabAuditDialogCloseCancelled = [](QString) -> QCoro::Task<bool> { co_return true; };
  // The two booleans run in opposite directions: true from the note hook means cancelled, while
  // false from the close handler means the window stays.
  EXPECT_EQ(cvtest::await(windowCloseHookFuture(tabs->handleWindowCloseButton())), std::optional<bool>(false));
  EXPECT_EQ(tabs->controller().length(), 1);
  // This replacement stays on the tab page for the rest of the test, so the later closes do not
  // bring up the real note dialog.
  tabs->tryShowTabAuditDialogCloseCancelled = [](QString) -> QCoro::Task<bool> { co_return false; };
  // One tab, not cancelled: it closes without "Disconnect all devices?". (The question would be
  // shown by the window's global session object, which the entry routine makes.)
  if (!ctxOf(win).registry().find<FFI>()) ctxOf(win).registry().put(FFI::create(ctxOf(win)), {}, true);
  EXPECT_EQ(cvtest::await(windowCloseHookFuture(tabs->handleWindowCloseButton())), std::optional<bool>(true));
  EXPECT_EQ(tabs->controller().length(), 0);
  EXPECT_EQ(labelWithText(win, QStringLiteral("Disconnect all devices?")), nullptr);
  call(win, QStringLiteral("new_file_transfer"), QStringLiteral("{\"id\":\"700000001\"}"));

  // Two tabs with the confirmation turned off: everything closes without a question.
  call(win, QStringLiteral("new_file_transfer"), QStringLiteral("{\"id\":\"700000002\"}"));
  // Two tabs are needed here: a single tab closes without the question anyway, so the option would
  // make no visible difference.
  ASSERT_EQ(tabs->controller().length(), 2);
  sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "enable-confirm-closing-tabs"}, {"value", "N"}});
  EXPECT_EQ(cvtest::await(windowCloseHookFuture(tabs->handleWindowCloseButton())), std::optional<bool>(true));
  EXPECT_EQ(tabs->controller().length(), 0);
  EXPECT_EQ(labelWithText(win, QStringLiteral("Disconnect all devices?")), nullptr);

  // Two tabs with the confirmation on: "Disconnect all devices?"; Cancel keeps both.
  sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "enable-confirm-closing-tabs"}, {"value", ""}});
  call(win, QStringLiteral("new_file_transfer"), QStringLiteral("{\"id\":\"700000001\"}"));
  call(win, QStringLiteral("new_file_transfer"), QStringLiteral("{\"id\":\"700000002\"}"));
  ASSERT_EQ(tabs->controller().length(), 2);
  // The future is kept and not awaited yet, because the handler waits for an answer that comes
  // from the click further down.
  QFuture<std::optional<bool>> asked = windowCloseHookFuture(tabs->handleWindowCloseButton());
  ASSERT_TRUE(cvtest::waitUntil([&] { return labelWithText(win, QStringLiteral("Disconnect all devices?")) != nullptr; }));
  QPushButton *cancel = nullptr;
  // Buttons of hidden dialogs can still be in the widget tree, so a match must be visible as well
  // as carry the text.
  for (auto *b : ctxOf(win).window()->findChildren<QPushButton *>())
    if (b->text() == QStringLiteral("Cancel") && b->isVisible()) cancel = b;
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(cvtest::await(asked), std::optional<bool>(false));
  EXPECT_EQ(tabs->controller().length(), 2);

  // onDestroy empties the window without closing it.
  call(win, QStringLiteral("onDestroy"));
  EXPECT_EQ(tabs->controller().length(), 0);
  // Gives a close that was merely queued the time to happen, so that the check for a window still
  // shown means something.
  cvtest::drainPendingTasks(100);
  EXPECT_FALSE(ctxOf(win).window()->isHidden());

  // Closing the last tab by its close button asks for the window to be closed.
  call(win, QStringLiteral("new_file_transfer"), QStringLiteral("{\"id\":\"700000003\"}"));
  ASSERT_EQ(tabs->controller().length(), 1);
  // Closing a tab is a coroutine. It is started without waiting for it, and its outcome is watched
  // below through the tab count and the window.
  spawnLogged(tabs->closeTab(QStringLiteral("700000003")), QStringLiteral("test close"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return tabs->controller().length() == 0 && ctxOf(win).window()->isHidden(); }));
  // The closed pages closed their sessions and left the registry.
  EXPECT_TRUE(cvtest::waitUntil([&] {
    // Objects handed to deleteLater may stay alive while a nested loop polls, so their delete
    // events are sent by hand in each round. The registry entry can go once the page that held the
    // session is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !ctxOf(win).registry().find<FFI>(QStringLiteral("ft_700000003"));
  }));
}

// The recording side stands for this computer's files, so a drop on the remote pane shows up as a
// send made by the local side.
TEST_F(FileWindowTest, DropsFromTheDesktopSendToTheRemoteFolderOnly) {
  const int win = openWindow({{"type", 2}, {"id", "700000010"}});
  FileManagerPage *page = tabPage(win)->pageOf(QStringLiteral("700000010"));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(localSides.size(), 1u);
  cvtest::RecordingSide &local = *localSides[0];

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("notes.txt"));
  {
    // The inner block closes the file at its end, so the five bytes are on disk when the drop
    // reads the size.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
  }
  const QString folder = dir.filePath(QStringLiteral("album"));
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/empty")));
  const QString unreadable = dir.filePath(QStringLiteral("secret.bin"));
  {
    QFile f(unreadable);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Leaves the owner the right to write but not to read. The superuser can read it all the same,
  // which is why the check below first asks whether the file is readable.
  QFile::setPermissions(unreadable, QFileDevice::WriteOwner);

  dropOn(page->localDropArea(), {file});
  EXPECT_TRUE(local.sent.empty()) << "a drop on the local pane is ignored";

  // The folder is dropped with a slash at its end. Taking the text after the last slash would give
  // an empty name, yet the item must arrive as "album".
  dropOn(page->remoteDropArea(), {file, folder + QStringLiteral("/")});
  ASSERT_EQ(local.sent.size(), 1u);
  // One drop makes one batch: both items are in the first send, in the order in which they were
  // dropped.
  const auto &items = local.sent[0];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->name, QStringLiteral("notes.txt"));
  EXPECT_EQ(items[0]->size, 5);
  EXPECT_TRUE(items[0]->isFile());
  EXPECT_EQ(items[1]->name, QStringLiteral("album")) << "named by the host's basename";
  EXPECT_TRUE(items[1]->isFolder()) << "a folder is sent as a folder";
  EXPECT_EQ(items[1]->size, 0);

  if (!QFileInfo(unreadable).isReadable()) {  // not when the tests run as root
    // A readable file goes along with the unreadable one, so sending just the part that can be
    // read would raise the count to 2 and fail.
    dropOn(page->remoteDropArea(), {file, unreadable});
    EXPECT_EQ(local.sent.size(), 1u) << "an unreadable item abandons the whole drop";
  }
  dropOn(page->remoteDropArea(), {QStringLiteral("/")});
  EXPECT_EQ(local.sent.size(), 1u) << "a root has no name to send it by";
}

// Jobs are put straight into the session's job table with no real transfer behind them, so the
// cards change through the calls made here and the clicks on them.
TEST_F(FileWindowTest, JobListShowsCardsAndDeleteCancelsTheJob) {
  const int win = openWindow({{"type", 2}, {"id", "700000020"}});
  FileManagerPage *page = tabPage(win)->pageOf(QStringLiteral("700000020"));
  ASSERT_NE(page, nullptr);
  JobListView *jobs = page->jobList();
  ASSERT_NE(jobs, nullptr);
  EXPECT_TRUE(jobs->emptyCard()->isVisible()) << "No transfers in progress";

  JobController &table = page->ffi()->fileModel()->jobController;
  Entry e;
  e.name = QStringLiteral("big.iso");
  e.path = QStringLiteral("/very/long/path/to/big.iso");
  e.entryType = 4;
  const int id = table.addTransferJob(e, false);
  const int paused = table.addTransferJob(e, true);
  table.updateJobStatus(paused, std::nullopt, JobState::paused);
  ASSERT_EQ(jobs->model()->rowCount(), 2);
  EXPECT_FALSE(jobs->emptyCard()->isVisible());
  EXPECT_TRUE(jobs->list()->isVisible());

  // Delete on the first card: the card goes at once and the core is asked to cancel that job.
  QListView *list = jobs->list();
  // The card's buttons have no widgets of their own to click. The delegate works out their places
  // from the card's rectangle, which is in viewport coordinates, so the click goes to the
  // viewport.
  const QRect row = list->visualRect(jobs->model()->index(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, JobCardDelegate::deleteRect(row).center());
  // The row must be gone right after the click, without waiting, whereas the cancel call to the
  // core is waited for below.
  EXPECT_EQ(jobs->model()->rowCount(), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_cancel_job").empty(); }));
  // Two jobs were added, so the id is compared to make sure the cancel names the first one and not
  // the paused one.
  EXPECT_EQ(core().callsOf("session_cancel_job").back().value("actId", 0), id);
  // The paused card offers Resume.
  const QRect pausedRow = list->visualRect(jobs->model()->index(0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, JobCardDelegate::resumeRect(pausedRow).center());
  EXPECT_EQ(jobs->model()->job(0)->state, JobState::inProgress);
}

// The cards follow the list's width: narrowed, they are laid out again to fit it (the name cut at
// its beginning, the buttons at the card's end in view), with no sideways scrolling.
TEST_F(FileWindowTest, JobCardsFollowANarrowerList) {
  const int win = openWindow({{"type", 2}, {"id", "700000021"}});
  FileManagerPage *page = tabPage(win)->pageOf(QStringLiteral("700000021"));
  ASSERT_NE(page, nullptr);
  JobController &table = page->ffi()->fileModel()->jobController;
  Entry e;
  e.name = QStringLiteral("big.iso");
  e.path = QStringLiteral("/very/long/path/to/a/folder/with/a/long/name/big.iso");
  e.entryType = 4;
  // Finished and paused: no progress changes the cards while the window is resized.
  table.updateJobStatus(table.addTransferJob(e, false), std::nullopt, JobState::done);
  // The id returned by addTransferJob goes straight into the status update. The finished job is
  // row 0 and the paused one row 1, and the checks below count on that order.
  table.updateJobStatus(table.addTransferJob(e, true), std::nullopt, JobState::paused);
  QListView *list = page->jobList()->list();
  QWidget *window = list->window();
  // The widths go down, up and down again, so cards that widen with the list but keep their old
  // width when it shrinks would fail at 700 or 640.
  for (int width : {1300, 700, 1000, 640}) {
    SCOPED_TRACE(width);
    window->resize(width, window->height());
    // The resize and the layouts it starts, and nothing that comes later.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QRect card = list->visualRect(list->model()->index(0, 0));
    // Equality catches both directions: a card left too wide after narrowing, and one left too
    // narrow after widening.
    EXPECT_EQ(card.width(), list->viewport()->width()) << "the card as wide as the list";
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    const QRect row = list->visualRect(list->model()->index(1, 0));
    // The whole Delete rectangle must lie inside the viewport, so a button that is cut at the edge
    // fails too.
    EXPECT_TRUE(list->viewport()->rect().contains(JobCardDelegate::deleteRect(row))) << "Delete in view";
  }
}

// The same window over the session's own browser sides, against folders of the stand-in.
class FileWindowSidesTest : public FileWindowTest {
 protected:
  void SetUp() override {
    // Cleared before a window is opened. buildWindow then installs no maker, and the session makes
    // its own sides.
    fakeSides = false;
    FileWindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    local = dir.filePath(QStringLiteral("local"));
    remote = dir.filePath(QStringLiteral("remote"));
    ASSERT_TRUE(QDir().mkpath(local));
    ASSERT_TRUE(QDir().mkpath(remote));
    // The sides' folder paths are compared as text, so links in the temporary path are resolved
    // first; otherwise the waits in openAt could run out on two spellings of one folder. This must
    // follow mkpath, since canonicalFilePath gives an empty string for a path that does not exist.
    remote = QFileInfo(remote).canonicalFilePath();
    local = QFileInfo(local).canonicalFilePath();
  }
  // Opens a window for `peer` whose shared folder is `remote`, with the local pane at `local`.
  FileManagerPage *openAt(const std::string &peer) {
    // The shared folder is set before the window opens, so the remote pane finds it when it loads
    // its first folder.
    EXPECT_EQ(sim(json{{"cmd", "files_root"}, {"peer", peer}, {"path", remote.toStdString()}})["ok"], true);
    const int win = openWindow({{"type", 2}, {"id", peer}});
    FileManagerPage *page = tabPage(win)->pageOf(QString::fromStdString(peer));
    // Failures come back as null, because a fatal ASSERT can be used just in functions that return
    // void. The callers assert on the result instead.
    if (!page || !page->localSide() || !page->remoteSide()) return nullptr;
    // The remote folder appears after the session has connected, hence the longer limit than the
    // local wait below has.
    if (!cvtest::waitUntil([&] { return page->remoteSide()->directory().path == remote; }, 30000)) return nullptr;
    page->localSide()->openDirectory(local);
    if (!cvtest::waitUntil([&] { return page->localSide()->directory().path == local; })) return nullptr;
    return page;
  }
  // A failed open marks the test as failed but returns from this helper alone, so the test that
  // called it goes on.
  static void write(const QString &path, const QByteArray &data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  // The directory and what is in it are removed when the fixture is destroyed, which is after
  // TearDown has cleared the tabs.
  QTemporaryDir dir;
  QString local, remote;
};

TEST_F(FileWindowSidesTest, DroppedFolderArrivesAsAFolderWithItsEmptySubFolders) {
  ASSERT_TRUE(QDir().mkpath(local + QStringLiteral("/album/empty/deeper")));
  write(local + QStringLiteral("/album/photo.jpg"), QByteArray(70000, 'p'));
  write(local + QStringLiteral("/notes.txt"), "notes");
  FileManagerPage *page = openAt("700000030");
  ASSERT_NE(page, nullptr);

  dropOn(page->remoteDropArea(), {local + QStringLiteral("/album"), local + QStringLiteral("/notes.txt")});
  // Two sends for two dropped items: the folder goes as a single job, not as one send for each
  // thing inside it.
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("session_send_files").size() == 2; }));
  const auto sends = core().callsOf("session_send_files");
  // The defaults in these lookups are the opposite of what is expected, so a call that lacks the
  // key fails instead of passing by accident.
  EXPECT_EQ(sends[0].value("isDir", false), true);
  EXPECT_EQ(sends[0].value("to", ""), QString(remote + QStringLiteral("/album")).toStdString());
  EXPECT_EQ(sends[0].value("isRemote", true), false);
  EXPECT_EQ(sends[1].value("isDir", true), false);
  // The calls above start the jobs, so the result is waited for on disk. The exact size of 70000
  // shows that the photo is complete, and the nested folder, which holds no file, shows that empty
  // folders are made too.
  EXPECT_TRUE(cvtest::waitUntil([&] {
    return QFileInfo(remote + QStringLiteral("/album/photo.jpg")).size() == 70000 &&
           QFileInfo(remote + QStringLiteral("/album/empty/deeper")).isDir() && QFile::exists(remote + QStringLiteral("/notes.txt"));
  }, 30000));
  // The job list shows both sends as cards; the badges name the platforms.
  EXPECT_EQ(page->jobList()->model()->rowCount(), 2);
  EXPECT_TRUE(cvtest::waitUntil([&] { return page->remoteView()->platformBadge()->toolTip().contains(QStringLiteral("Linux")); }));
  // A picture, not the platform's name in words.
  EXPECT_TRUE(page->remoteView()->platformBadge()->text().isEmpty());
  EXPECT_FALSE(page->remoteView()->platformBadge()->pixmap().isNull());
}

// Each dialog stays open after a refused name, so one field serves for several tries. The two
// files are written before the window opens: "a.txt" is the taken name for the new folder and the
// file to rename, and "b.txt" is the taken name for the rename.
TEST_F(FileWindowSidesTest, BadNamesInTheFolderAndRenameDialogsSendNothing) {
  write(local + QStringLiteral("/a.txt"), "a");
  write(local + QStringLiteral("/b.txt"), "b");
  FileManagerPage *page = openAt("700000031");
  ASSERT_NE(page, nullptr);
  FileManagerView *view = page->localView();
  ASSERT_NE(view, nullptr);
  QWidget *window = page->window();

  // Create Folder.
  QTest::mouseClick(view->createFolderButton(), Qt::LeftButton);
  QLineEdit *field = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (field = window->findChild<QLineEdit *>(QStringLiteral("cvFolderName"))) != nullptr; }));
  auto *error = window->findChild<QLabel *>(QStringLiteral("cvFolderError"));
  // Its buttons say what every other dialog's say.
  QStringList buttons;
  // The search also reaches into child windows, so buttons are kept if they are visible and belong
  // to this top-level window.
  for (auto *b : window->findChildren<QPushButton *>())
    if (b->isVisible() && b->window() == window) buttons << b->text();
  EXPECT_TRUE(buttons.contains(QStringLiteral("OK"))) << buttons.join(QLatin1Char(',')).toStdString();
  EXPECT_FALSE(buttons.contains(QStringLiteral("Ok")));
  for (const char *bad : {"..", "a/b", "a.txt"}) {
    // Without this the names would run together, and the second try would read "..a/b".
    field->clear();
    QTest::keyClicks(field, QString::fromUtf8(bad));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(error->text().isEmpty()) << bad;
  }
  // Closes the first dialog, so that it does not lie over the pane when the rename begins.
  QTest::keyClick(field, Qt::Key_Escape);

  // Rename from the row's menu.
  FileListModel *rows = view->listModel();
  // The row is found by name, so the test does not depend on the sort order or on other rows in
  // the list.
  int row = -1;
  for (int i = 0; i < rows->rowCount(); ++i)
    if (rows->entryAt(i)->name == QStringLiteral("a.txt")) row = i;
  ASSERT_GE(row, 0);
  // A menu opened before the rename is on offer would have no entry to click, so this waits first.
  ASSERT_TRUE(cvtest::waitUntil([&] { return view->renameOffered(rows->entryAt(row)); })) << "the peer information arrived";
  view->contextMenuAt(row, view->mapToGlobal(QPoint(50, 50)));
  QWidget *barrier = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (barrier = openPopupBarrier(window)) != nullptr; }));
  // A menu entry keeps its text in a child label and not in the button itself. The label is
  // therefore matched and the button around it clicked.
  for (auto *r : barrier->findChildren<QPushButton *>())
    if (auto *label = r->findChild<QLabel *>(); label && label->text() == QStringLiteral("Rename")) QTest::mouseClick(r, Qt::LeftButton);
  QLineEdit *rename = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (rename = window->findChild<QLineEdit *>(QStringLiteral("cvTextInputField"))) != nullptr; }));
  auto *renameError = window->findChild<QLabel *>(QStringLiteral("cvTextInputError"));
  ASSERT_NE(renameError, nullptr);
  // The first two names break the rules for names, while the third is well formed but taken, so it
  // must give the other message.
  struct Row {
    const char *name;
    const char *error;
  } bad[] = {{"..", "Invalid file name"}, {"a/b", "Invalid file name"}, {"b.txt", "Already exists"}};
  for (const Row &r : bad) {
    // Typing replaces selected text; without this the characters would be added to what the field
    // already holds.
    rename->selectAll();
    QTest::keyClicks(rename, QString::fromUtf8(r.name));
    QTest::keyClick(rename, Qt::Key_Return);
    EXPECT_EQ(renameError->text(), QString::fromUtf8(r.error)) << r.name;
  }
  QTest::keyClick(rename, Qt::Key_Escape);
  // A request sent late would be recorded during this wait, so the empty call lists below also
  // cover work that was still queued.
  cvtest::drainPendingTasks(100);
  EXPECT_TRUE(core().callsOf("session_create_dir").empty());
  EXPECT_TRUE(core().callsOf("session_rename_file").empty());
  EXPECT_TRUE(QFile::exists(local + QStringLiteral("/a.txt")));
}

TEST_F(FileWindowSidesTest, PeerNamesShowTheirControlAndBidiCharactersWrittenOut) {
  // Names a peer's file system allows: a right-to-left override, a newline, an escape sequence.
  const QString spoof = QStringLiteral("photo\u202Etxt.exe");
  const QString split = QStringLiteral("first\nsecond.txt");
  // The hexadecimal escape ends at the bracket, which is not a hexadecimal digit, so the name
  // starts with the single character 1B.
  const QString escape = QStringLiteral("\x1B[31mred.txt");
  // The files exist before the window opens, so the first listing of the remote folder contains
  // them.
  for (const QString &n : {spoof, split, escape}) write(remote + QLatin1Char('/') + n, "x");
  QStringList logged;
  const int sink = cv::addLogSink([&](const QString &l) { logged << l; });
  FileManagerPage *page = openAt("700000032");
  // Taken out before the next ASSERT: the sink writes to a local list, and an early return would
  // leave it pointing at a list that is gone.
  cv::removeLogSink(sink);
  ASSERT_NE(page, nullptr);
  FileListModel *rows = page->remoteView()->listModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return rows->rowCount() >= 3; }));
  QStringList shown;
  for (int i = 0; i < rows->rowCount(); ++i)
    shown << rows->data(rows->index(i, FileListModel::NameColumn), Qt::DisplayRole).toString();
  // The names are joined so that one search covers the whole column. The separator is none of the
  // characters looked for.
  const QString all = shown.join(QLatin1Char('|'));
  for (const QChar c : {QChar(0x202E), QChar(0x0A), QChar(0x1B)}) EXPECT_FALSE(all.contains(c)) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("photo\\u202Etxt.exe"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("\\x1B[31mred.txt"))) << all.toStdString();
  // Each is still the peer's own name, not refused or renamed.
  QStringList names;
  // The display text and the stored name are separate. The model's entry must still hold the raw
  // characters, as the name on the peer's disk does.
  for (int i = 0; i < rows->rowCount(); ++i) names << rows->entryAt(i)->name;
  for (const QString &n : {spoof, split, escape}) EXPECT_TRUE(names.contains(n)) << n.toStdString();
  // The lines logged while the window opened and connected must be free of the raw characters too,
  // so a newline in a name cannot split a log line.
  for (const QString &l : logged)
    for (const QChar c : {QChar(0x202E), QChar(0x0A), QChar(0x1B)}) EXPECT_FALSE(l.contains(c)) << l.toStdString();
}

// Here the real note dialog runs, whereas the test of the close rules puts its own answer in place
// of it.
TEST_F(FileWindowTest, TheWindowsCloseAsksTheEndOfConnectionNoteOfItsOneTab) {
  const int win = openWindow({{"type", 2}, {"id", "700000003"}});
  FileManagerTabPage *tabs = tabPage(win);
  ASSERT_NE(tabs, nullptr);
  sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "allow-ask-for-note"}, {"value", "Y"}});
  // The answers for the audit server, the session's audit id, the last note and the close check
  // are scripted before the close is asked for, because the handler queries the core while it
  // runs.
  core().script("session_get_audit_server_sync", {{"value", "https://audit.example"}});
  core().script("session_get_audit_guid", {{"value", "GUID-7"}});
  core().script("session_get_last_audit_note", {{"value", ""}});
  core().script("will_session_close_close_session", {{"value", true}});
  QFuture<std::optional<bool>> asked = windowCloseHookFuture(tabs->handleWindowCloseButton());
  QPlainTextEdit *note = nullptr;
  // The field must be visible as well as found, since it can be in the widget tree before the
  // dialog is shown.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    note = ctxOf(win).window()->findChild<QPlainTextEdit *>(QStringLiteral("cvNoteField"));
    return note && note->isVisible();
  }));
  QPushButton *cancel = nullptr;
  for (auto *b : ctxOf(win).window()->findChildren<QPushButton *>())
    if (b->text() == QStringLiteral("Cancel") && b->isVisible()) cancel = b;
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(cvtest::await(asked), std::optional<bool>(false)) << "cancelling the note keeps the window";
  EXPECT_EQ(tabs->controller().length(), 1);
  // The tab is still open at this point, so the scripted answers are removed before TearDown
  // clears it.
  core().clearScripts();
  sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", "allow-ask-for-note"}, {"value", ""}});
}

}  // namespace
