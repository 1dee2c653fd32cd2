// The floating session toolbar of a remote-desktop or camera tab: a row (or column, on a side
// edge) of icon buttons and menus docked at an edge of the page, with a handle that drags it,
// collapses it to the handle alone, switches full screen and minimises the window. It sits over
// the page's image and under the page's overlay host; an unpinned toolbar collapses by itself five
// seconds after the pointer went onto the image. The toolbar widget is the docked content itself;
// the drop preview is a sibling that lets the pointer through.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "debouncer.h"
#include "models/toolbar_docking_model.h"
#include "models/toolbar_rules.h"

class FFI;
class QBoxLayout;
class QScrollArea;
class ToolbarState;
class ToolbarHandle;

namespace cv {
class WindowContext;
}

class RemoteToolbar : public QWidget {
  Q_OBJECT
 public:
  using HoverListener = std::function<void(bool)>;
  struct Hooks {
    // The page keeps one image-hover listener, under a key.
    std::function<void(const void *key, HoverListener listener)> registerImageHoverListener;
    std::function<void(const void *key)> unregisterImageHoverListener;
    // The page's rebuild request (kept, not called).
    std::function<void()> setRemoteState;
    // The end-of-connection note: true when the user cancelled the close.
    std::function<QCoro::Task<bool>()> closeCancelled;
  };

  // `layer` is the widget the toolbar is placed over (the page's image area); it becomes the parent.
  RemoteToolbar(cv::WindowContext &ctx, QString id, std::shared_ptr<FFI> ffi, ToolbarState &state, Hooks hooks,
                QWidget *layer);
  ~RemoteToolbar() override;

  ToolbarDocking &docking() { return *docking_; }
  ToolbarState &state() { return state_; }
  cv::WindowContext &context() { return ctx_; }
  const QString &peerId() const { return id_; }
  // The item kinds placed now, in order.
  const std::vector<ToolbarItem> &placedItems() const { return placed_; }
  // The view of a placed item (null when not placed or its slot gave none).
  QWidget *itemView(ToolbarItem item) const;
  ToolbarHandle *handle() const { return handle_; }
  QWidget *preview() const { return preview_; }
  // The toolbar is shown (initialised, docked, not hidden, not withheld by its page).
  bool shown() const;
  // The page takes the toolbar off the screen (relative mouse mode) and gives it back.
  void setWithheld(bool on);
  bool withheld() const { return withheld_; }

  QUuid sessionId() const;
  // Builds the handle again (its buttons follow full screen).
  void refreshHandle();
  void triggerAutoHide();
  bool pointerOverImage() const { return pointerOverImage_; }
  cv::Debouncer<int> &autoHideDebouncer() { return debouncerHide_; }
  void setFullscreen(bool on);
  void minimize();

 protected:
  bool event(QEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QCoro::Task<> startUp(bool force);
  void debouncerHideProc();
  void refreshVisibility();
  void rebuild();
  void rebuildItemsIfChanged();
  ToolbarItemsInput itemsInput() const;
  QWidget *buildItem(ToolbarItem item);
  void place();
  // The items' view along the edge: their whole length, or the window's when that is shorter.
  void fitItems();
  void placePreview();
  void placeShadow();
  void measure();
  // Raises the toolbar over the picture, keeping the floating panels above it.
  void raiseUnderPanels();

  cv::WindowContext &ctx_;
  QString id_;
  std::shared_ptr<FFI> ffi_;
  ToolbarState &state_;
  Hooks hooks_;
  QPointer<QWidget> layer_;
  ToolbarDocking *docking_ = nullptr;
  cv::Debouncer<int> debouncerHide_;
  bool pointerOverImage_ = false;
  bool withheld_ = false;
  QPointer<QWidget> preview_;
  QPointer<QWidget> shadow_;
  QWidget *card_ = nullptr;
  QBoxLayout *itemsLayout_ = nullptr;
  QScrollArea *scroll_ = nullptr;
  QWidget *row_ = nullptr;
  ToolbarHandle *handle_ = nullptr;
  std::vector<ToolbarItem> placed_;
  std::vector<std::pair<ToolbarItem, QPointer<QWidget>>> itemViews_;
  std::optional<ToolbarEdge> builtEdge_;
  std::optional<bool> builtCollapse_;
  QPointer<QObject> watchedPeerInfo_;
};

// The toolbar's handle: grip, the collapsed toolbar's display switcher, full screen, minimise (in
// full screen only) and collapse. Dragging the grip moves the toolbar and previews its dock.
class ToolbarHandle : public QWidget {
  Q_OBJECT
 public:
  ToolbarHandle(RemoteToolbar &toolbar, ToolbarEdge edge, bool collapsed, QWidget *parent = nullptr);
  QWidget *grip() const { return grip_; }
  QWidget *fullscreenButton() const { return fullscreen_; }
  QWidget *minimizeButton() const { return minimize_; }
  QWidget *collapseButton() const { return collapse_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *) override;

 private:
  QPointF layerPos(QPointF globalPos) const;
  RemoteToolbar &toolbar_;
  ToolbarEdge edge_;
  QWidget *grip_ = nullptr;
  QWidget *fullscreen_ = nullptr;
  QWidget *minimize_ = nullptr;
  QWidget *collapse_ = nullptr;
  std::optional<QPointF> pressGlobal_;
  QPointF grabInToolbar_;
  bool dragStarted_ = false;
};
