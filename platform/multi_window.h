// The multi-window facility: top-level windows by id, their control, their events and the method
// calls between them. Window 0 is the process's first (main) window; every window created here gets
// its own WindowContext. `MultiWindow` is the interface; `QtMultiWindow` drives real Qt windows.
#pragma once

#include <QColor>
#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

#include "window_context.h"

namespace cv {

// Restore: the window left the minimised state.
enum class WindowEvent { Close, Focus, Blur, Minimize, Maximize, Unmaximize, Move, Resize, Restore };
QString toString(WindowEvent e);

// Edges of a resize area.
enum ResizeEdge : int {
  EdgeTopLeft = 1,
  EdgeTop = 2,
  EdgeTopRight = 4,
  EdgeRight = 8,
  EdgeBottomRight = 16,
  EdgeBottom = 32,
  EdgeBottomLeft = 64,
  EdgeLeft = 128,
};

// A call between windows that could not be delivered or answered.
class MultiWindowError : public QException {
 public:
  explicit MultiWindowError(QString message) : message(std::move(message)), what_(this->message.toUtf8()) {}
  QString message;
  const char *what() const noexcept override { return what_.constData(); }
  void raise() const override { throw *this; }
  MultiWindowError *clone() const override { return new MultiWindowError(*this); }

 private:
  QByteArray what_;
};

// A ready future holding `value`.
QFuture<QVariant> readyReply(const QVariant &value = {});

class MultiWindow {
 public:
  // (method, argument, sender window id) -> the reply.
  using MethodHandler = std::function<QFuture<QVariant>(const QString &method, const QVariant &argument, int fromWindowId)>;
  using EventListener = std::function<void(WindowEvent)>;

  virtual ~MultiWindow() = default;

  // The facility that `context`'s window uses, or nullptr.
  static std::shared_ptr<MultiWindow> of(WindowContext &context);
  static void install(WindowContext &context, std::shared_ptr<MultiWindow> facility);

  // Creates a hidden top-level window whose start receives `argument`; returns its id.
  virtual int createWindow(const QString &argument) = 0;
  virtual QList<int> subWindowIds() const = 0;

  virtual void setFrame(int windowId, const QRectF &frame) = 0;
  virtual QRectF getFrame(int windowId) const = 0;
  virtual void center(int windowId) = 0;
  virtual void setTitle(int windowId, const QString &title) = 0;
  virtual void setBackgroundColor(int windowId, const QColor &color) = 0;
  virtual void show(int windowId) = 0;
  virtual void hide(int windowId) = 0;
  virtual void focus(int windowId) = 0;
  virtual void minimize(int windowId) = 0;
  virtual void maximize(int windowId) = 0;
  virtual void unmaximize(int windowId) = 0;
  virtual bool isMaximized(int windowId) const = 0;
  virtual void setFullScreen(int windowId, bool on) = 0;
  virtual bool isFullScreen(int windowId) const = 0;
  // Starts moving the window with the pointer (frameless windows).
  virtual void startDragging(int windowId) = 0;
  virtual void setPreventClose(int windowId, bool on) = 0;
  virtual void close(int windowId) = 0;
  virtual void setTitleBarVisible(int windowId, bool visible) = 0;

  // Main window control (window 0).
  virtual void restore() = 0;
  virtual void setResizable(bool on) = 0;
  virtual bool isResizable() const = 0;
  virtual void setOpacity(double opacity) = 0;
  virtual void setSize(const QSizeF &size) = 0;
  virtual void setAlwaysOnTop(bool on) = 0;

  // Calls `method` in window `targetId`; the call is queued to the target's handler and the
  // future completes with its one reply, or fails with MultiWindowError.
  virtual QFuture<QVariant> invoke(int fromWindowId, int targetId, const QString &method, const QVariant &argument) = 0;
  virtual void setMethodHandler(int windowId, MethodHandler handler) = 0;

  // Window events of `windowId`; returns an id for removeEventListener.
  virtual int addEventListener(int windowId, EventListener listener) = 0;
  virtual void removeEventListener(int listenerId) = 0;
};

// A top-level window the facility creates, and the program's main window. A sub-window hidden to be
// reused for a later session gives back its native window and backing store (an image the size of
// the window, on X11 a shared-memory segment) until it is shown again, which makes both anew; the
// main window keeps them while hidden and is shown, or restored, with new ones.
class FrameWindow : public QWidget {
 public:
  using QWidget::QWidget;
  void releaseNativeWindow();
};

// The facility over real Qt windows. Owns the contexts of the windows it creates.
class QtMultiWindow : public QObject, public MultiWindow, public std::enable_shared_from_this<QtMultiWindow> {
  Q_OBJECT
 public:
  // Runs in a new window's context with the launch arguments {"multi_window", id, argument}; it
  // attaches the window's top-level widget to the context. Without it (or when it attaches none)
  // the window is an empty widget.
  using WindowStart = std::function<void(WindowContext &context, const QStringList &args)>;

  static std::shared_ptr<QtMultiWindow> create();
  ~QtMultiWindow() override;

  void setWindowStart(WindowStart start) { start_ = std::move(start); }
  // Makes `context`'s window (attached already) window 0 and hands it the facility. The windows the
  // facility creates end with that context.
  void attachMainWindow(WindowContext &context);
  WindowContext *contextOf(int windowId) const;
  // Destroys the windows the facility created, with their contexts, at once; the end of the main
  // window's context does it too.
  void releaseSubWindows();

  int createWindow(const QString &argument) override;
  QList<int> subWindowIds() const override;
  void setFrame(int windowId, const QRectF &frame) override;
  QRectF getFrame(int windowId) const override;
  void center(int windowId) override;
  void setTitle(int windowId, const QString &title) override;
  void setBackgroundColor(int windowId, const QColor &color) override;
  void show(int windowId) override;
  void hide(int windowId) override;
  void focus(int windowId) override;
  void minimize(int windowId) override;
  void maximize(int windowId) override;
  void unmaximize(int windowId) override;
  bool isMaximized(int windowId) const override;
  void setFullScreen(int windowId, bool on) override;
  bool isFullScreen(int windowId) const override;
  void startDragging(int windowId) override;
  void setPreventClose(int windowId, bool on) override;
  void close(int windowId) override;
  void setTitleBarVisible(int windowId, bool visible) override;
  void restore() override;
  void setResizable(bool on) override;
  bool isResizable() const override { return resizable_; }
  void setOpacity(double opacity) override;
  void setSize(const QSizeF &size) override;
  void setAlwaysOnTop(bool on) override;
  QFuture<QVariant> invoke(int fromWindowId, int targetId, const QString &method, const QVariant &argument) override;
  void setMethodHandler(int windowId, MethodHandler handler) override;
  int addEventListener(int windowId, EventListener listener) override;
  void removeEventListener(int listenerId) override;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QtMultiWindow() = default;
  struct Entry {
    QPointer<WindowContext> context;
    bool ownsContext = false;
    QPointer<QWidget> widget;
    bool preventClose = false;
    MethodHandler handler;
  };
  QWidget *widget(int windowId) const;
  void emitEvent(int windowId, WindowEvent e);
  void track(int windowId, QWidget *w);

  WindowStart start_;
  QHash<int, Entry> windows_;
  int nextId_ = 1;
  struct Listener {
    int windowId;
    EventListener fn;
  };
  QHash<int, Listener> listeners_;
  int nextListener_ = 1;
  bool resizable_ = true;
};

}  // namespace cv
