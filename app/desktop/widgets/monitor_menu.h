// The toolbar's choice of the shown remote display: the monitor section (a row of numbered
// display buttons, or a "Select Monitor" button whose icon is a miniature map of the displays),
// and the two switchers that step to the next display on each press. All of them read the peer's
// displays and shown display when they build, and rebuild when either changes.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "models/monitor_menu_model.h"

class FFI;
struct ToolbarMenuEntry;

struct MonitorColors {
  QColor active = QColor::fromRgba(0xFF4A7ABD);    // the display that is shown
  QColor inactive = QColor::fromRgba(0xFF9E9E9E);
  QColor hoverInactive = QColor::fromRgba(0xFF757575);
};

// The miniature map: one box per display, the shown one filled with the active colour.
class MiniMonitorMapWidget : public QWidget {
  Q_OBJECT
 public:
  MiniMonitorMapWidget(MiniMonitorMap map, QColor active, QColor inactive, QWidget *parent = nullptr);
  const MiniMonitorMap &map() const { return map_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  MiniMonitorMap map_;
  QColor active_, inactive_;
};

// One display button: a small screen with the number i + 1, or (i = -1) the map of all displays.
class MonitorButton : public QAbstractButton {
  Q_OBJECT
 public:
  MonitorButton(int index, bool shown, MiniMonitorMap map, MonitorColors colors, QWidget *parent = nullptr);
  int index() const { return index_; }
  bool shown() const { return shown_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

 private:
  int index_;
  bool shown_;
  MiniMonitorMap map_;
  MonitorColors colors_;
  bool hovered_ = false;
};

enum class ToolbarEdgeSide { top, right, bottom, left };

// The monitor section of the toolbar. Inline (the user default "show_monitors_toolbar" is "Y"): a
// row of display buttons without tooltips. Otherwise the "Select Monitor" button, whose menu holds
// the buttons and, with multi-UI support, "Show displays as individual windows". On a toolbar
// docked left or right the section is turned to run along it.
class MonitorMenu : public QWidget {
  Q_OBJECT
 public:
  MonitorMenu(QString peerId, std::shared_ptr<FFI> ffi, ToolbarEdgeSide edge = ToolbarEdgeSide::top,
              MonitorColors colors = {}, QWidget *parent = nullptr);
  bool inlineRow() const { return inline_; }
  // The display buttons shown now (the inline row), or the select button.
  QList<MonitorButton *> buttons() const;
  QAbstractButton *selectButton() const { return select_; }
  // Opens the "Select Monitor" menu (what pressing the select button does).
  void openSelectMenu();
  void rebuild();

 private:
  void press(int index, bool inlinePress);
  QWidget *buttonRow(bool inlinePress, QWidget *parent);
  std::vector<ToolbarMenuEntry> selectEntries();
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  ToolbarEdgeSide edge_;
  MonitorColors colors_;
  bool inline_ = false;
  QPointer<QWidget> body_;
  QPointer<QAbstractButton> select_;
};

// A display switcher: the cycle's label on a display icon; a press shows the next display. The
// toolbar's own and the collapsed toolbar's handle differ only in size, colours and when they show.
class MonitorSwitchButton : public QWidget {
  Q_OBJECT
 public:
  QAbstractButton *button() const { return button_; }
  void rebuild();

 protected:
  MonitorSwitchButton(QString peerId, std::shared_ptr<FFI> ffi, MonitorColors colors, bool minimized, QWidget *parent);

 private:
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  MonitorColors colors_;
  bool minimized_;
  QPointer<QAbstractButton> button_;
};

// The toolbar's switcher. Empty with fewer than two displays.
class MainMonitorSwitchButton : public MonitorSwitchButton {
 public:
  MainMonitorSwitchButton(QString peerId, std::shared_ptr<FFI> ffi, MonitorColors colors = {}, QWidget *parent = nullptr)
      : MonitorSwitchButton(std::move(peerId), std::move(ffi), colors, false, parent) {}
};

// The small switcher on the collapsed toolbar's handle: shown only while both local options
// "allow-monitor-switch-main-toolbar" and "allow-monitor-switch-min-toolbar" are on, the peer has
// more than one display and privacy mode is off or allows switching.
class MinimizedMonitorSwitchButton : public MonitorSwitchButton {
 public:
  MinimizedMonitorSwitchButton(QString peerId, std::shared_ptr<FFI> ffi, MonitorColors colors = {}, QWidget *parent = nullptr)
      : MonitorSwitchButton(std::move(peerId), std::move(ffi), colors, true, parent) {}
};

// Whether the minimized switcher shows (see MinimizedMonitorSwitchButton).
bool minimizedMonitorSwitchVisible(const std::shared_ptr<FFI> &ffi, const QString &peerId);
