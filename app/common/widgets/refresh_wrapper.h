// Small shared widgets: the root wrapper that can rebuild a whole window, and the blockable overlay
// state that session pages hand to their dialogs and floating chat window.
#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "models/blockable_overlay_state.h"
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

// The page content with a blocking layer above it, driven by a BlockableOverlayState. Widgets put
// into the overlay itself later (dialogs, the floating chat window) lie above the layer and take
// pointers while the content is blocked.
class BlockableOverlay : public QWidget {
  Q_OBJECT
 public:
  BlockableOverlay(QWidget *content, BlockableOverlayState &state, QWidget *parent = nullptr);
  QWidget *blocker() const { return blocker_; }
  BlockableOverlayState &state() const { return state_; }
  // Keeps `widget` (a part of the content that lies above what the layer blocks, such as a session's
  // toolbar) out of the blocking layer: its box stays uncovered wherever it moves.
  void leaveUncovered(QWidget *widget);
  // The overlay that holds `widget`, or nullptr.
  static BlockableOverlay *enclosing(QWidget *widget);

 protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void updateUncovered();
  QWidget *content_;
  QWidget *blocker_;
  BlockableOverlayState &state_;
  QPointer<QWidget> uncovered_;
};

// Rebuilds this window's views, or this window's and every sub-window's.
void reloadCurrentWindow(cv::WindowContext &context);
void reloadAllWindows(cv::WindowContext &context);
