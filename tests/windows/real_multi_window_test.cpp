// The multi-window facility over real Qt windows: windows with their own contexts, calls between
// them with exactly one reply, and window events.
#include <QPointer>
#include <QWindow>
#include <QWidget>

#include "core_fixture.h"
#include "multi_window.h"

namespace {

class RealMultiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mainContext.attach(&mainWidget);
    facility->attachMainWindow(mainContext);
    facility->setWindowStart([this](cv::WindowContext &ctx, const QStringList &args) {
      starts << args;
      auto *w = new QWidget();
      ctx.attach(w);
    });
  }

  QWidget mainWidget;
  cv::WindowContext mainContext{0};
  std::shared_ptr<cv::QtMultiWindow> facility = cv::QtMultiWindow::create();
  QList<QStringList> starts;
};

TEST_F(RealMultiWindowTest, ANewWindowStartsInItsOwnContextWithItsLaunchArguments) {
  const int a = facility->createWindow(QStringLiteral(R"({"type":1,"id":"p1"})"));
  const int b = facility->createWindow(QStringLiteral("{}"));
  EXPECT_EQ(facility->subWindowIds(), (QList<int>{a, b}));
  ASSERT_EQ(starts.size(), 2);
  EXPECT_EQ(starts[0], (QStringList{QStringLiteral("multi_window"), QString::number(a), QStringLiteral(R"({"type":1,"id":"p1"})")}));
  cv::WindowContext *ca = facility->contextOf(a);
  ASSERT_NE(ca, nullptr);
  EXPECT_NE(ca, facility->contextOf(b));
  EXPECT_EQ(ca->windowId(), a);
  EXPECT_EQ(cv::MultiWindow::of(*ca), cv::MultiWindow::of(mainContext));

  facility->setFrame(a, QRectF(0, 0, 1300, 740));
  EXPECT_EQ(facility->getFrame(a).size(), QSizeF(1300, 740));
  facility->setTitle(a, QStringLiteral("p1 - Remote Desktop"));
  EXPECT_EQ(ca->window()->windowTitle(), QStringLiteral("p1 - Remote Desktop"));
}

// Each window's context holds the facility that owns it: the windows, their contexts and the
// facility go when the main window's context goes, shown, hidden or never shown.
TEST(MultiWindowLifetime, TheWindowsAndTheFacilityEndWithTheMainContext) {
  std::weak_ptr<cv::QtMultiWindow> weakFacility;
  QList<QPointer<QObject>> subWindows;
  {
    QWidget mainWidget;
    cv::WindowContext mainContext{0};
    mainContext.attach(&mainWidget);
    auto facility = cv::QtMultiWindow::create();
    weakFacility = facility;
    facility->attachMainWindow(mainContext);
    for (bool shown : {true, false, true}) {
      const int id = facility->createWindow(QStringLiteral("{}"));
      if (shown) facility->show(id);
      subWindows << QPointer<QObject>(facility->contextOf(id)) << QPointer<QObject>(facility->contextOf(id)->window());
    }
    facility->hide(facility->subWindowIds().last());
    facility.reset();
    ASSERT_FALSE(weakFacility.expired()) << "the windows' contexts hold it";
  }
  EXPECT_TRUE(weakFacility.expired());
  for (const auto &o : subWindows) EXPECT_TRUE(o.isNull());
}

TEST_F(RealMultiWindowTest, ACallIsQueuedToTheTargetAndGetsExactlyOneReply) {
  const int sub = facility->createWindow(QStringLiteral("{}"));
  int handled = 0;
  int from = -1;
  facility->setMethodHandler(sub, [&](const QString &method, const QVariant &arg, int sender) {
    ++handled;
    from = sender;
    return cv::readyReply(QString(method + QStringLiteral(":") + arg.toString()));
  });
  QFuture<QVariant> reply = facility->invoke(0, sub, QStringLiteral("active_session"), QStringLiteral("p1"));
  EXPECT_EQ(handled, 0);  // never inside the caller's own call
  EXPECT_EQ(cvtest::await(reply).toString(), QStringLiteral("active_session:p1"));
  EXPECT_EQ(reply.resultCount(), 1);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(from, 0);

  // The reply may come later, from the handler's own future.
  auto later = std::make_shared<QPromise<QVariant>>();
  facility->setMethodHandler(0, [&](const QString &, const QVariant &, int) { return later->future(); });
  later->start();
  QFuture<QVariant> slow = facility->invoke(sub, 0, QStringLiteral("get_screen_list"), QString());
  cvtest::settle();
  EXPECT_FALSE(slow.isFinished());
  later->addResult(QVariant(QStringLiteral("[]")));
  later->finish();
  EXPECT_EQ(cvtest::await(slow).toString(), QStringLiteral("[]"));
}

TEST_F(RealMultiWindowTest, CallsThatCannotBeAnsweredFail) {
  const int sub = facility->createWindow(QStringLiteral("{}"));
  // No handler installed in the target.
  QFuture<QVariant> noHandler = facility->invoke(sub, 0, QStringLiteral("show"), QString());
  EXPECT_THROW(cvtest::await(noHandler), cv::MultiWindowError);
  // No such window.
  EXPECT_THROW(cvtest::await(facility->invoke(0, 42, QStringLiteral("show"), QString())), cv::MultiWindowError);
  // A handler that throws.
  facility->setMethodHandler(sub, [](const QString &, const QVariant &, int) -> QFuture<QVariant> {
    throw std::runtime_error("broken handler");
  });
  EXPECT_THROW(cvtest::await(facility->invoke(0, sub, QStringLiteral("x"), QString())), cv::MultiWindowError);
  // A window closed before the queued call ran.
  facility->setMethodHandler(sub, [](const QString &, const QVariant &, int) { return cv::readyReply(true); });
  QFuture<QVariant> orphan = facility->invoke(0, sub, QStringLiteral("active_session"), QStringLiteral("p1"));
  facility->close(sub);
  EXPECT_THROW(cvtest::await(orphan), cv::MultiWindowError);
}

TEST_F(RealMultiWindowTest, WindowEventsReachTheListenersOfThatWindow) {
  const int sub = facility->createWindow(QStringLiteral("{}"));
  QList<cv::WindowEvent> events, mainEvents;
  const int l = facility->addEventListener(sub, [&](cv::WindowEvent e) { events << e; });
  facility->addEventListener(0, [&](cv::WindowEvent e) { mainEvents << e; });
  facility->show(sub);
  facility->maximize(sub);
  EXPECT_TRUE(facility->isMaximized(sub));
  facility->unmaximize(sub);
  facility->minimize(sub);
  facility->setFrame(sub, QRectF(10, 20, 500, 400));
  QCoreApplication::processEvents();
  EXPECT_TRUE(events.contains(cv::WindowEvent::Maximize));
  EXPECT_TRUE(events.contains(cv::WindowEvent::Unmaximize));
  EXPECT_TRUE(events.contains(cv::WindowEvent::Minimize));
  EXPECT_TRUE(events.contains(cv::WindowEvent::Resize));
  EXPECT_FALSE(events.contains(cv::WindowEvent::Restore));
  EXPECT_TRUE(mainEvents.isEmpty());
  // Leaving the minimised state is a restore.
  events.clear();
  facility->contextOf(sub)->window()->setWindowState(Qt::WindowNoState);
  QCoreApplication::processEvents();
  EXPECT_TRUE(events.contains(cv::WindowEvent::Restore));

  // With prevent-close on, a close only reports the event; the window stays.
  events.clear();
  facility->setPreventClose(sub, true);
  facility->contextOf(sub)->window()->close();
  EXPECT_EQ(events, QList<cv::WindowEvent>{cv::WindowEvent::Close});
  EXPECT_EQ(facility->subWindowIds(), QList<int>{sub});
  facility->setPreventClose(sub, false);
  facility->close(sub);
  EXPECT_TRUE(facility->subWindowIds().isEmpty());
  facility->removeEventListener(l);
}

}  // namespace

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/widgets/tabbar_widget.h"
#include "models/native_model.h"
#include "utils/multi_window_manager.h"

namespace {

// A sub-window with a tab frame, closed by the user: it is emptied, hidden, kept, and the main
// window hears "hide" with its id.
TEST_F(RealMultiWindowTest, AClosedSubWindowHidesItselfAndTellsTheMainWindow) {
  DesktopTabController *controller = nullptr;
  facility->setWindowStart([&](cv::WindowContext &ctx, const QStringList &) {
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, cvtest::Core::get().lookup()));
    auto *w = new QWidget();
    ctx.attach(w);
    controller = new DesktopTabController(DesktopTabType::remoteScreen, &ctx, w);
    TabInfo t;
    t.key = QStringLiteral("p1");
    t.label = t.key;
    t.page = new QLabel(t.key);
    controller->add(t);
    auto *lay = new QVBoxLayout(w);
    lay->addWidget(new DesktopTab(*controller, {}, w));
  });
  QList<QVariant> hides;
  facility->setMethodHandler(0, [&](const QString &method, const QVariant &arg, int) {
    if (method == QStringLiteral("hide")) hides << arg;
    return cv::readyReply();
  });
  const int sub = facility->createWindow(QStringLiteral("{}"));
  facility->show(sub);
  QWidget *w = facility->contextOf(sub)->window();
  ASSERT_TRUE(w->isVisible());

  w->close();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !hides.isEmpty(); }, 30000));
  EXPECT_EQ(hides.first().toMap().value(QStringLiteral("id")).toInt(), sub);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(controller->length(), 0);
  EXPECT_EQ(facility->subWindowIds(), QList<int>{sub});  // kept for reuse
}

// A sub-window hidden to be reused gives back its native window and backing store (an image the
// size of the window); shown again it has both anew, with its place and title.
TEST_F(RealMultiWindowTest, AHiddenSubWindowGivesBackItsNativeWindowUntilShownAgain) {
  facility->setWindowStart([](cv::WindowContext &, const QStringList &) {});  // the facility makes the window
  const int sub = facility->createWindow(QStringLiteral("{}"));
  facility->setFrame(sub, QRectF(20, 30, 640, 480));
  facility->setTitle(sub, QStringLiteral("p1 - Remote Desktop"));
  facility->show(sub);
  QWidget *w = facility->contextOf(sub)->window();
  ASSERT_NE(w, nullptr);
  w->repaint();
  ASSERT_NE(w->windowHandle(), nullptr);
  ASSERT_NE(w->backingStore(), nullptr);

  facility->hide(sub);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->windowHandle(), nullptr);
  EXPECT_EQ(w->backingStore(), nullptr);
  EXPECT_EQ(facility->subWindowIds(), QList<int>{sub});

  facility->show(sub);
  w->repaint();
  EXPECT_TRUE(w->isVisible());
  EXPECT_NE(w->windowHandle(), nullptr);
  EXPECT_NE(w->backingStore(), nullptr);
  EXPECT_EQ(facility->getFrame(sub).size(), QSizeF(640, 480));
  EXPECT_EQ(w->windowTitle(), QStringLiteral("p1 - Remote Desktop"));

  // The main window is only hidden.
  facility->show(0);
  facility->hide(0);
  EXPECT_FALSE(mainWidget.isVisible());
  EXPECT_NE(mainWidget.windowHandle(), nullptr);
}

}  // namespace

namespace {

// The main window keeps its native window while hidden, but is shown again, or restored while
// hidden, with one made anew from its own state: the old one may carry what the window manager did
// to it last. On X11 a minimise applied late left the connection manager's window with the hint
// "start minimised", and it stayed iconified, out of sight, when its next client came.
TEST(MultiWindowMainWindow, AHiddenMainWindowComesBackWithANewNativeWindowInItsOwnState) {
  cv::FrameWindow mainWindow;
  cv::WindowContext context{0};
  context.attach(&mainWindow);
  auto facility = cv::QtMultiWindow::create();
  facility->attachMainWindow(context);

  // Made before its first show, as the program's start does: shown with that one.
  mainWindow.winId();
  QPointer<QWindow> first = mainWindow.windowHandle();
  ASSERT_TRUE(first);
  facility->show(0);
  EXPECT_EQ(mainWindow.windowHandle(), first.data());
  facility->minimize(0);
  facility->hide(0);
  EXPECT_EQ(mainWindow.windowHandle(), first.data());  // hiding alone keeps it
  facility->restore();
  EXPECT_FALSE(first);
  EXPECT_FALSE(mainWindow.isMinimized());
  facility->show(0);
  ASSERT_NE(mainWindow.windowHandle(), nullptr);
  EXPECT_TRUE(mainWindow.isVisible());
  EXPECT_EQ(mainWindow.windowHandle()->windowStates(), Qt::WindowNoState);

  // Hidden and shown again without a restore: a new one too; a visible window keeps its own.
  QPointer<QWindow> second = mainWindow.windowHandle();
  facility->show(0);
  EXPECT_EQ(mainWindow.windowHandle(), second.data());
  facility->hide(0);
  facility->show(0);
  EXPECT_FALSE(second);
  EXPECT_TRUE(mainWindow.isVisible());
  facility->hide(0);
}

}  // namespace
