// Small shared widgets: the root wrapper that can rebuild a whole window, and the blockable overlay
// state that session pages hand to their dialogs and floating chat window.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "observable.h"
#include "window_context.h"

// The root of a window's view tree: shows what its builder returns and can build it again.
class RefreshWrapper : public QWidget {
  Q_OBJECT
 public:
  // Builds the view to show; `parent` is the wrapper it goes into. A view made there (rather than
  // made alone and put in afterwards) is styled once: under a style sheet every change of parent
  // restyles the whole subtree that moves.
  using Builder = std::function<QWidget *(QWidget *parent)>;
  explicit RefreshWrapper(Builder builder, QWidget *parent = nullptr);

  // The nearest enclosing wrapper of `widget` (or the widget itself); logs when there is none.
  static RefreshWrapper *of(QWidget *widget);
  // The wrapper at the root of `context`'s window, or nullptr.
  static RefreshWrapper *ofWindow(cv::WindowContext &context);

  // Drops the view tree below and builds it anew.
  void rebuild();
  QWidget *content() const { return content_; }

 private:
  Builder builder_;
  QPointer<QWidget> content_;
  QVBoxLayout *layout_;
};

// A session page's overlay holder. While `middleBlocked` is on, a blocking layer over the page
// content takes every pointer press and runs `onMiddleBlockedClick`.
class BlockableOverlayState {
 public:
  cv::Observable<bool> middleBlocked{false};
  std::function<void()> onMiddleBlockedClick;

  // Sets the flag when it differs (listeners hear of changes only).
  void setMiddleBlocked(bool value) { middleBlocked.set(value); }
  QMetaObject::Connection addMiddleBlockedListener(QObject *context, std::function<void(const bool &)> callback) {
    return middleBlocked.bind(context, std::move(callback));
  }
  // Makes a press on the blocking layer lift the block (the session page calls it when it starts).
  void applyFfi() {
    onMiddleBlockedClick = [this] { setMiddleBlocked(false); };
  }
};

// The page content with a blocking layer above it, driven by a BlockableOverlayState.
class BlockableOverlay : public QWidget {
  Q_OBJECT
 public:
  BlockableOverlay(QWidget *content, BlockableOverlayState &state, QWidget *parent = nullptr);
  QWidget *blocker() const { return blocker_; }

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  QWidget *content_;
  QWidget *blocker_;
};

// Rebuilds this window's views, or this window's and every sub-window's.
void reloadCurrentWindow(cv::WindowContext &context);
void reloadAllWindows(cv::WindowContext &context);
