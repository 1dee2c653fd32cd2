// A multi-window facility that keeps a journal of what was asked of it and answers calls from a
// script, for routing tests that need no real windows.
#pragma once

#include <QHash>
#include <QStringList>

#include "multi_window.h"

namespace cvtest {

// Stands in for the window facility: a test scripts replies and close failures, runs code that
// takes a cv::MultiWindow, then compares the journal with what it expects. Operations such as show
// and close append a line, and some also keep state that the getters read back, such as frames and
// the list of windows. Calls between windows reach no handler; invoke looks up the reply for its
// target and method and hands back a finished future. Window events happen only when a test calls
// emitEvent.
class FakeMultiWindow : public cv::MultiWindow {
 public:
  // What a call to (window, method) answers: a value, or a failure when `fails`.
  struct Reply {
    QVariant value;
    bool fails = false;
  };

  QStringList journal;  // one line per operation, e.g. "invoke 2 active_session p1"
  // Keyed by target window and method only, so the sender and the argument play no part in the
  // choice. A second answer() or fail() for the same pair replaces the first.
  QHash<QPair<int, QString>, Reply> replies;
  // Windows whose close() throws, before anything is removed or journalled.
  QSet<int> failingClose;
  QHash<int, QRectF> frames;
  QHash<int, bool> maximized;
  // Starts at 1 because id 0 stands for the main window, which is not created here.
  int nextId = 1;

  void answer(int windowId, const QString &method, const QVariant &value) { replies[{windowId, method}] = Reply{value, false}; }
  void fail(int windowId, const QString &method) { replies[{windowId, method}] = Reply{{}, true}; }
  // The journal lines that start with `prefix`.
  QStringList linesOf(const QString &prefix) const {
    QStringList out;
    for (const auto &l : journal)
      if (l.startsWith(prefix)) out << l;
    return out;
  }

  int createWindow(const QString &argument) override {
    const int id = nextId++;
    windows << id;
    journal << QStringLiteral("create %1 %2").arg(id).arg(argument);
    return id;
  }
  QList<int> subWindowIds() const override { return windows; }
  void setFrame(int id, const QRectF &f) override {
    frames[id] = f;
    // Only the size goes into the journal; a test that needs the position must read it from
    // `frames`.
    journal << QStringLiteral("frame %1 %2x%3").arg(id).arg(f.width()).arg(f.height());
  }
  QRectF getFrame(int id) const override { return frames.value(id); }
  void center(int id) override { journal << QStringLiteral("center %1").arg(id); }
  void setTitle(int id, const QString &t) override { journal << QStringLiteral("title %1 %2").arg(id).arg(t); }
  void setBackgroundColor(int id, const QColor &c) override { journal << QStringLiteral("background %1 %2").arg(id).arg(c.name()); }
  void show(int id) override { journal << QStringLiteral("show %1").arg(id); }
  void hide(int id) override { journal << QStringLiteral("hide %1").arg(id); }
  void focus(int id) override { journal << QStringLiteral("focus %1").arg(id); }
  void minimize(int id) override { journal << QStringLiteral("minimize %1").arg(id); }
  void maximize(int id) override {
    maximized[id] = true;
    journal << QStringLiteral("maximize %1").arg(id);
  }
  void unmaximize(int id) override {
    maximized[id] = false;
    journal << QStringLiteral("unmaximize %1").arg(id);
  }
  bool isMaximized(int id) const override { return maximized.value(id); }
  void setFullScreen(int id, bool on) override { journal << QStringLiteral("fullscreen %1 %2").arg(id).arg(on); }
  bool isFullScreen(int) const override { return false; }
  void startDragging(int id) override { journal << QStringLiteral("drag %1").arg(id); }
  void setPreventClose(int id, bool on) override {
    preventClose[id] = on;
    journal << QStringLiteral("preventClose %1 %2").arg(id).arg(on);
  }
  QHash<int, bool> preventClose;
  void close(int id) override {
    // Thrown first, so a failed close leaves the window in `windows` and no "close" line behind.
    if (failingClose.contains(id)) throw cv::MultiWindowError(QStringLiteral("cannot close %1").arg(id));
    windows.removeAll(id);
    journal << QStringLiteral("close %1").arg(id);
  }
  void setTitleBarVisible(int id, bool v) override { journal << QStringLiteral("titlebar %1 %2").arg(id).arg(v); }
  void restore() override { journal << QStringLiteral("restore"); }
  void setResizable(bool on) override {
    resizable = on;
    journal << QStringLiteral("resizable %1").arg(on);
  }
  bool isResizable() const override { return resizable; }
  void setOpacity(double) override {}
  void setSize(const QSizeF &s) override { journal << QStringLiteral("size %1x%2").arg(s.width()).arg(s.height()); }
  void setAlwaysOnTop(bool) override {}
  QFuture<QVariant> invoke(int, int target, const QString &method, const QVariant &argument) override {
    // Journalled before the reply is looked up, so a call that is scripted to fail still leaves
    // its line. The two strings are filled in by one arg() call, so a "%1" inside the method name
    // is not taken for a placeholder.
    journal << QStringLiteral("invoke %1 %2 %3").arg(target).arg(method, argument.toString());
    const auto it = replies.find({target, method});
    if (it != replies.end() && it->fails) {
      // The failure travels in the future and surfaces when the caller takes the result; invoke
      // itself does not throw.
      QPromise<QVariant> p;
      p.start();
      p.setException(cv::MultiWindowError(QStringLiteral("scripted failure")));
      p.finish();
      return p.future();
    }
    // A call without a script succeeds with an invalid QVariant, which differs from a reply of
    // false.
    return cv::readyReply(it == replies.end() ? QVariant() : it->value);
  }
  void setMethodHandler(int, MethodHandler) override {}
  int addEventListener(int windowId, EventListener listener) override {
    // Ids are counted up before use, so the first listener gets 1.
    listeners[++lastListener] = {windowId, std::move(listener)};
    return lastListener;
  }
  void removeEventListener(int id) override { listeners.remove(id); }
  // Delivers a window event as the platform would.
  void emitEvent(int windowId, cv::WindowEvent e) {
    // A copy is walked, so a listener may add or remove listeners while it runs. One that is
    // removed during the event is still called for that event.
    const auto all = listeners;
    for (const auto &l : all)
      if (l.first == windowId) l.second(e);
  }
  QHash<int, QPair<int, EventListener>> listeners;
  int lastListener = 0;

  QList<int> windows;
  bool resizable = true;
};

}  // namespace cvtest
