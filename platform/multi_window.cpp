/*
 * Keeps a table from window id to context, widget, close rule and method handler, and carries out
 * each request by looking its id up there. Most control goes through widget(), which also starts
 * watching a window attached late; an unknown id is mostly ignored. Qt's events for watched
 * widgets come back through eventFilter, which turns them into WindowEvents for the listeners and
 * drops a closed sub-window from the table. Calls between windows are queued to the target's
 * context and settled through a future. attachMainWindow must run before id 0 means anything, and
 * the facility must be held by a shared_ptr, since it hands itself to the contexts.
 */
#include "multi_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPromise>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QWindowStateChangeEvent>

#include "log.h"
#include "window_buffer.h"
#include "window_map.h"

namespace cv {

QString toString(WindowEvent e) {
  switch (e) {
    case WindowEvent::Close: return QStringLiteral("close");
    case WindowEvent::Focus: return QStringLiteral("focus");
    case WindowEvent::Blur: return QStringLiteral("blur");
    case WindowEvent::Minimize: return QStringLiteral("minimize");
    case WindowEvent::Maximize: return QStringLiteral("maximize");
    case WindowEvent::Unmaximize: return QStringLiteral("unmaximize");
    case WindowEvent::Move: return QStringLiteral("move");
    case WindowEvent::Resize: return QStringLiteral("resize");
    case WindowEvent::Restore: return QStringLiteral("restore");
  }
  return {};
}

// The promise must be finished before it goes out of scope, because a QPromise destroyed
// unfinished cancels its future. The result outlives it in the state shared with the returned
// future.
QFuture<QVariant> readyReply(const QVariant &value) {
  QPromise<QVariant> p;
  p.start();
  p.addResult(value);
  p.finish();
  return p.future();
}

std::shared_ptr<MultiWindow> MultiWindow::of(WindowContext &context) { return context.registry().find<MultiWindow>(); }

void MultiWindow::install(WindowContext &context, std::shared_ptr<MultiWindow> facility) {
  context.registry().put<MultiWindow>(std::move(facility), {}, true);
}

// ---- QtMultiWindow ----

std::shared_ptr<QtMultiWindow> QtMultiWindow::create() { return std::shared_ptr<QtMultiWindow>(new QtMultiWindow()); }

QtMultiWindow::~QtMultiWindow() {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    // Stop filtering first, so that events sent while the widget is torn down don't reach a
    // facility that is itself being destroyed.
    if (it->widget) it->widget->removeEventFilter(this);
    if (it->ownsContext) {
      delete it->widget.data();
      delete it->context.data();
    }
  }
}

// Window 0's entry leaves ownsContext false, so neither closing the window nor releasing the
// others deletes this context. The entry goes in before track(), which does nothing for an id
// missing from the table.
void QtMultiWindow::attachMainWindow(WindowContext &context) {
  Entry e;
  e.context = &context;
  windows_.insert(0, e);
  install(context, shared_from_this());
  if (context.window()) track(0, context.window());
  // Every context the facility creates holds it, and it owns them: once the main window's context
  // is gone nothing else would ever release those windows, nor the facility.
  std::weak_ptr<QtMultiWindow> weak = shared_from_this();
  // The connection holds the facility weakly so as not to keep it alive itself. The locked pointer
  // then keeps it alive through the release, while the deleted contexts let go of theirs.
  QObject::connect(&context, &QObject::destroyed, [weak] {
    if (auto self = weak.lock()) self->releaseSubWindows();
  });
}

void QtMultiWindow::releaseSubWindows() {
  // Taken out of the table first: a window going may still ask the facility about the others.
  QList<Entry> owned;
  // erase() already returns the next entry, so the iterator is advanced by hand only when the
  // entry stays.
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (it->ownsContext) {
      owned.append(*it);
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
  for (const Entry &e : owned) {
    if (e.widget) e.widget->removeEventFilter(this);
    // Both are QPointers: if deleting the widget also takes the context with it, the second delete
    // sees null and does nothing.
    delete e.widget.data();
    delete e.context.data();
  }
}

WindowContext *QtMultiWindow::contextOf(int windowId) const {
  auto it = windows_.find(windowId);
  return it == windows_.end() ? nullptr : it->context.data();
}

// Calling this again for the same widget is harmless, as Qt moves an installed event filter
// instead of adding it twice.
void QtMultiWindow::track(int windowId, QWidget *w) {
  auto it = windows_.find(windowId);
  if (it == windows_.end()) return;
  it->widget = w;
  w->installEventFilter(this);
}

// The cached pointer clears itself when its widget is destroyed, and the next lookup then asks the
// context for its present window. Null means an unknown id or a context with no window yet.
QWidget *QtMultiWindow::widget(int windowId) const {
  auto it = windows_.find(windowId);
  if (it == windows_.end()) return nullptr;
  if (it->widget) return it->widget;
  // The window may have been attached after the facility learnt of it.
  if (it->context && it->context->window()) {
    // Caching the widget and installing the filter change the facility, hence the cast in a const
    // lookup.
    const_cast<QtMultiWindow *>(this)->track(windowId, it->context->window());
    return it->context->window();
  }
  return nullptr;
}

// Ids count up from 1 and are not reused, so an old id can't come to mean a newer window. With the
// argument "a", the first window starts with {"multi_window", "1", "a"}. The entry and the
// facility are in place before start_ runs, so the start code can already set a handler or add
// listeners for its own id.
int QtMultiWindow::createWindow(const QString &argument) {
  const int id = nextId_++;
  auto *context = new WindowContext(id);
  Entry e;
  e.context = context;
  e.ownsContext = true;
  windows_.insert(id, e);
  install(*context, shared_from_this());
  if (start_) start_(*context, {QStringLiteral("multi_window"), QString::number(id), argument});
  if (!context->window()) {
    auto *w = new FrameWindow();
    context->attach(w);
  }
  QWidget *w = context->window();
  // Changing this flag hides a widget that start_ has already shown, so the window waits for
  // show().
  w->setWindowFlag(Qt::FramelessWindowHint, true);
  track(id, w);
  return id;
}

QList<int> QtMultiWindow::subWindowIds() const {
  QList<int> ids;
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (it.key() != 0) ids.append(it.key());
  // QHash iterates in no particular order; sorting puts the ids in order of creation.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void QtMultiWindow::setFrame(int windowId, const QRectF &frame) {
  if (QWidget *w = widget(windowId)) w->setGeometry(frame.toRect());
}

// An unknown or unattached window gives a null rectangle. The geometry leaves out the window
// manager's frame, as it does in setFrame, so a value read here can be passed back there.
QRectF QtMultiWindow::getFrame(int windowId) const {
  QWidget *w = widget(windowId);
  return w ? QRectF(w->geometry()) : QRectF();
}

void QtMultiWindow::center(int windowId) {
  QWidget *w = widget(windowId);
  if (!w) return;
  QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect g = w->geometry();
  // The available area leaves out panels and task bars. With 1920x1040 available at 0,0 its centre
  // is 959,519, and a window of 800x600 gets its top left corner at 560,220.
  g.moveCenter(screen->availableGeometry().center());
  w->setGeometry(g);
}

void QtMultiWindow::setTitle(int windowId, const QString &title) {
  if (QWidget *w = widget(windowId)) w->setWindowTitle(title);
}

void QtMultiWindow::setBackgroundColor(int windowId, const QColor &color) {
  QWidget *w = widget(windowId);
  if (!w) return;
  // Work on a copy of the present palette, so that its other colours stay as they are. The Window
  // colour is the one autoFillBackground paints with.
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

void QtMultiWindow::show(int windowId) {
  if (QWidget *w = widget(windowId)) {
    // Hidden since it was last shown: its next show makes the native window anew (see
    // FrameWindow::releaseNativeWindow).
    if (auto *frame = dynamic_cast<FrameWindow *>(w)) frame->releaseNativeWindow();
    w->show();
    prepareWindowBuffer(w);
    mapAgainUntilExposed(w);
  }
}

void QtMultiWindow::hide(int windowId) {
  QWidget *w = widget(windowId);
  if (!w) return;
  w->hide();
  // This must follow hide(), since releaseNativeWindow leaves a visible window alone. Window 0 is
  // left out here and renewed in show() or restore() instead.
  if (auto *frame = dynamic_cast<FrameWindow *>(w); frame && windowId != 0) frame->releaseNativeWindow();
}

// Only a window hidden by a hide since it was last shown: one made before its first show, as at the
// program's start, keeps its native window. The old one may still carry what the window manager
// last did to it: on X11 a window minimised and hidden at once keeps the hint "start minimised"
// while the window manager's late word has already restored it for Qt, and shown so it stays
// iconified, out of sight. Restored while hidden, it would even be mapped at once with that hint.
void FrameWindow::releaseNativeWindow() {
  // The last test also makes a second release harmless: after hide() has destroyed the native
  // window, the release in show() finds none and returns.
  if (isVisible() || !testAttribute(Qt::WA_WState_ExplicitShowHide) || !testAttribute(Qt::WA_WState_Created)) return;
  // Only the window system's resources go; the widget, its children and its properties stay, and
  // the next show creates a new native window.
  destroy();
}

void QtMultiWindow::focus(int windowId) {
  if (QWidget *w = widget(windowId)) {
    w->raise();
    w->activateWindow();
  }
}

void QtMultiWindow::minimize(int windowId) {
  // The maximised flag is kept, so a maximised window is then both minimised and maximised, and
  // can come back maximised.
  if (QWidget *w = widget(windowId)) w->setWindowState((w->windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
}

void QtMultiWindow::maximize(int windowId) {
  // Clearing the minimised flag brings an iconified window back as well, instead of only marking
  // it to be maximised later.
  if (QWidget *w = widget(windowId)) w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void QtMultiWindow::unmaximize(int windowId) {
  if (QWidget *w = widget(windowId)) w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
}

bool QtMultiWindow::isMaximized(int windowId) const {
  QWidget *w = widget(windowId);
  return w && w->windowState().testFlag(Qt::WindowMaximized);
}

void QtMultiWindow::setFullScreen(int windowId, bool on) {
  QWidget *w = widget(windowId);
  if (!w) return;
  // Only the full-screen bit changes, so a window that was maximised before is maximised again
  // after leaving full screen.
  w->setWindowState(on ? (w->windowState() | Qt::WindowFullScreen) : (w->windowState() & ~Qt::WindowFullScreen));
}

bool QtMultiWindow::isFullScreen(int windowId) const {
  QWidget *w = widget(windowId);
  return w && w->windowState().testFlag(Qt::WindowFullScreen);
}

void QtMultiWindow::startDragging(int windowId) {
  QWidget *w = widget(windowId);
  // The native window handle doesn't exist until the widget has been created on the window system;
  // before that there is nothing to move.
  if (w && w->windowHandle()) w->windowHandle()->startSystemMove();
}

// The flag is read when a close event arrives, so it holds for the user's closing and for close()
// alike.
void QtMultiWindow::setPreventClose(int windowId, bool on) {
  auto it = windows_.find(windowId);
  if (it != windows_.end()) it->preventClose = on;
}

// Unlike the other controls, this reports an unknown window by throwing. The close event is
// handled before w->close() returns, so a sub-window's id may already be out of the table by then.
void QtMultiWindow::close(int windowId) {
  QWidget *w = widget(windowId);
  if (!w) throw MultiWindowError(QStringLiteral("no window %1").arg(windowId));
  w->close();
}

void QtMultiWindow::setTitleBarVisible(int windowId, bool visible) {
  QWidget *w = widget(windowId);
  if (!w) return;
  // Read before the flag changes, so that a window that was hidden is not shown by accident.
  const bool shown = w->isVisible();
  w->setWindowFlag(Qt::FramelessWindowHint, !visible);
  if (shown) w->show();  // changing the flags hides the window
}

void QtMultiWindow::restore() {
  QWidget *w = widget(0);
  if (!w) return;
  if (auto *frame = dynamic_cast<FrameWindow *>(w)) frame->releaseNativeWindow();
  // Clears both states at once. A window both minimised and maximised thus returns at normal size,
  // and its listeners hear Unmaximize and then Restore.
  w->setWindowState(w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
}

void QtMultiWindow::setResizable(bool on) {
  // Remembered even when no window is attached, because setSize chooses its way by this flag.
  resizable_ = on;
  QWidget *w = widget(0);
  if (!w) return;
  if (on) {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    w->setFixedSize(w->size());
  }
}

void QtMultiWindow::setOpacity(double opacity) {
  if (QWidget *w = widget(0)) w->setWindowOpacity(opacity);
}

void QtMultiWindow::setSize(const QSizeF &size) {
  QWidget *w = widget(0);
  if (!w) return;
  // A fixed size sets the minimum and the maximum alike, and resize() is clamped to them: a window
  // fixed at 800x600 would ignore a resize to 1024x768. The limits have to move with the size.
  if (!resizable_) w->setFixedSize(size.toSize());
  else w->resize(size.toSize());
}

void QtMultiWindow::setAlwaysOnTop(bool on) {
  QWidget *w = widget(0);
  if (!w) return;
  const bool shown = w->isVisible();
  w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (shown) w->show();
}

QFuture<QVariant> QtMultiWindow::invoke(int fromWindowId, int targetId, const QString &method, const QVariant &argument) {
  // Exactly one reply: whichever of answer and failure comes first settles the call.
  struct Call {
    QPromise<QVariant> promise;
    bool settled = false;
    QMetaObject::Connection onTargetGone;
    void settle() {
      // Marked before the promise is finished, because finishing may run the caller's
      // continuation, and anything that tries to settle the call from there must find it closed.
      // Disconnecting lets the target's later destruction pass without touching this call.
      settled = true;
      QObject::disconnect(onTargetGone);
    }
    void answer(const QVariant &v) {
      if (settled) return;
      settle();
      promise.addResult(v);
      promise.finish();
    }
    void fail(const QString &why) {
      if (settled) return;
      settle();
      promise.setException(MultiWindowError(why));
      promise.finish();
    }
  };
  auto call = std::make_shared<Call>();
  call->promise.start();
  QFuture<QVariant> future = call->promise.future();
  WindowContext *target = contextOf(targetId);
  if (!target) {
    call->fail(QStringLiteral("no window %1").arg(targetId));
    return future;
  }
  std::weak_ptr<QtMultiWindow> weak = shared_from_this();
  // Queued to the target: the handler never runs inside the caller's own call.
  QMetaObject::invokeMethod(
      target,
      [weak, call, targetId, fromWindowId, method, argument] {
        auto self = weak.lock();
        // Looked up again on delivery, since the window may have closed after the call was queued.
        // The handler is read now too, so one set between invoke() and delivery still gets the
        // call.
        if (!self || !self->windows_.contains(targetId)) return call->fail(QStringLiteral("no window %1").arg(targetId));
        // A copy, so the handler may replace itself or close its window while it runs.
        const MethodHandler handler = self->windows_.value(targetId).handler;
        if (!handler) return call->fail(QStringLiteral("No method handler in window %1 for %2").arg(targetId).arg(method));
        QFuture<QVariant> reply;
        try {
          reply = handler(method, argument, fromWindowId);
        } catch (const std::exception &e) {
          return call->fail(QString::fromUtf8(e.what()));
        }
        // Passing the facility as context runs the continuations on its thread, whichever thread
        // finishes the reply.
        reply
            .then(self.get(),
                  [call](QFuture<QVariant> f) {
                    try {
                      call->answer(f.resultCount() > 0 ? f.result() : QVariant());
                    } catch (const std::exception &e) {
                      call->fail(QString::fromUtf8(e.what()));
                    }
                  })
            .onFailed(self.get(), [call](const std::exception &e) { call->fail(QString::fromUtf8(e.what())); })
            .onCanceled(self.get(), [call, method] { call->fail(QStringLiteral("The call %1 was cancelled").arg(method)); });
      },
      Qt::QueuedConnection);
  // A target destroyed before the queued call ran drops the call: answer it as failed.
  call->onTargetGone = QObject::connect(target, &QObject::destroyed, this,
                                       [call, targetId] { call->fail(QStringLiteral("window %1 closed").arg(targetId)); });
  return future;
}

void QtMultiWindow::setMethodHandler(int windowId, MethodHandler handler) {
  // An unknown id is ignored. An empty handler takes the old one away, after which calls to the
  // window fail with "No method handler".
  auto it = windows_.find(windowId);
  if (it != windows_.end()) it->handler = std::move(handler);
}

int QtMultiWindow::addEventListener(int windowId, EventListener listener) {
  const int id = nextListener_++;
  listeners_.insert(id, Listener{windowId, std::move(listener)});
  widget(windowId);  // start watching the window when it is attached by now
  return id;
}

void QtMultiWindow::removeEventListener(int listenerId) { listeners_.remove(listenerId); }

// Because of the copy, a listener removed during delivery may still get this event, and one added
// during it waits for the next. Listeners of the same window are called in no fixed order.
void QtMultiWindow::emitEvent(int windowId, WindowEvent e) {
  // Copy first: a listener may add or remove listeners.
  QList<EventListener> fns;
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
    if (it->windowId == windowId) fns.append(it->fn);
  for (const auto &fn : fns) fn(e);
}

bool QtMultiWindow::eventFilter(QObject *watched, QEvent *event) {
  // Real ids start at 0, so -1 marks an object that belongs to no entry; its events pass through
  // untouched.
  int windowId = -1;
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if (it->widget == watched) windowId = it.key();
  if (windowId < 0) return false;
  switch (event->type()) {
    case QEvent::Close: {
      auto it = windows_.find(windowId);
      if (it->preventClose) {
        // ignore() tells Qt that the close was refused, and returning true keeps the event from
        // the widget, whose own handler could accept it. Listeners still hear Close, so they can
        // ask the user or hide the window.
        event->ignore();
        emitEvent(windowId, WindowEvent::Close);
        return true;
      }
      emitEvent(windowId, WindowEvent::Close);
      if (it->ownsContext) {
        // A closed sub-window is gone: its id, widget and context go with it.
        QPointer<WindowContext> ctx = it->context;
        QPointer<QWidget> w = it->widget;
        // From here on the id is unknown to lookups, even though the objects live a little longer.
        // The pointers were copied out because erasing ends the entry.
        windows_.erase(it);
        // Deletion waits for the event loop, as this widget's close event is still being handled.
        if (w) w->deleteLater();
        if (ctx) ctx->deleteLater();
      }
      return false;
    }
    case QEvent::WindowStateChange: {
      auto *sc = static_cast<QWindowStateChangeEvent *>(event);
      // Qt sends this event after the change, so the widget has the new state and the event the
      // old one. Going from minimised and maximised to maximised gives only Restore, while going
      // from normal to maximised gives only Maximize.
      const Qt::WindowStates now = static_cast<QWidget *>(watched)->windowState();
      const Qt::WindowStates before = sc->oldState();
      if (now.testFlag(Qt::WindowMinimized) && !before.testFlag(Qt::WindowMinimized))
        emitEvent(windowId, WindowEvent::Minimize);
      else if (now.testFlag(Qt::WindowMaximized) && !before.testFlag(Qt::WindowMaximized))
        emitEvent(windowId, WindowEvent::Maximize);
      else if (!now.testFlag(Qt::WindowMaximized) && before.testFlag(Qt::WindowMaximized))
        emitEvent(windowId, WindowEvent::Unmaximize);
      // Told apart from the changes above: a window may come back from the minimised state maximised.
      if (!now.testFlag(Qt::WindowMinimized) && before.testFlag(Qt::WindowMinimized))
        emitEvent(windowId, WindowEvent::Restore);
      return false;
    }
    case QEvent::WindowActivate: emitEvent(windowId, WindowEvent::Focus); return false;
    case QEvent::WindowDeactivate: emitEvent(windowId, WindowEvent::Blur); return false;
    case QEvent::Move: emitEvent(windowId, WindowEvent::Move); return false;
    case QEvent::Resize: emitEvent(windowId, WindowEvent::Resize); return false;
    default: return false;
  }
}

}  // namespace cv
