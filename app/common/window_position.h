// Window frames that outlive the process: each kind of window saves its size, position and
// maximised/full-screen state in the core's UI-only local options, and remote-desktop and camera
// windows keep a copy per peer, so a session to a known peer reopens where its window was.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "window_context.h"
#include "window_env.h"

class CorvaneImpl;

// Restores a window's saved frame. The window-position store plugs in here; while none is set
// nothing is restored and the window keeps the frame its opener gave it.
using RestoreWindowPosition = std::function<QCoro::Task<>(cv::WindowContext &context, WindowType type, int windowId,
                                                          std::optional<QString> peerId, std::optional<int> display)>;

struct WindowPositionSeam {
  RestoreWindowPosition restore;
  // The context's own seam, created on first use.
  static WindowPositionSeam &of(cv::WindowContext &context);
};
// Restores through the seam, when one is set; failures are logged.
QCoro::Task<> restoreWindowPositionVia(cv::WindowContext &context, WindowType type, int windowId,
                                       std::optional<QString> peerId = std::nullopt,
                                       std::optional<int> display = std::nullopt);

// One saved window frame; absent values are written as null.
struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;   // left edge
  std::optional<double> offsetHeight;  // top edge
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  // No position for the empty text; a text that is not such an object, or whose values have other
  // kinds, gives none too and is logged.
  static std::optional<LastWindowPosition> loadFromString(const QString &text);
  // The keys in a fixed order, numbers with a fraction (1280.0).
  nlohmann::ordered_json toJson() const;
  QString toString() const;
  bool operator==(const LastWindowPosition &) const = default;
};

// "wm_", then "incoming_" or "outgoing_" in a build limited to one direction.
QString windowFramePrefix(CorvaneImpl &bind);
// The option key of a kind's frame: the prefix and the kind's name ("wm_Main").
QString windowFrameKey(CorvaneImpl &bind, WindowType type);

class WindowPositionStore : public QObject {
  Q_OBJECT
 public:
  static constexpr double kNewWindowOffset = 56.0;
  static constexpr double kDefaultWidth = 1280.0;
  static constexpr double kDefaultHeight = 720.0;
  static constexpr double kMaxSize = 6480.0;
  static constexpr double kMaxOffset = 10000.0;

  // The context's store, created on first use; it plugs itself into the window-start seam, the
  // window's multi-window manager and (through `of`) every tab bar of the window.
  static WindowPositionStore &of(cv::WindowContext &context);
  explicit WindowPositionStore(cv::WindowContext &context);
  ~WindowPositionStore() override;

  // Saves a window's frame, debounced per (kind, window id); `flush` writes at once and cancels the
  // pending write. `windowId` is required for every kind but Main.
  QCoro::Task<> saveWindowPosition(WindowType type, std::optional<int> windowId = std::nullopt, bool flush = false);
  // Places a window by its saved frame (per peer for remote-desktop and camera windows, offset by
  // the window id and the display shown).
  QCoro::Task<> restoreWindowPosition(WindowType type, std::optional<int> windowId = std::nullopt,
                                      std::optional<QString> peerId = std::nullopt,
                                      std::optional<int> display = std::nullopt);

  // Runs every pending write now and waits until no write is under way.
  QCoro::Task<> flush();
  // The same for every store of the process; run before the process ends.
  static QCoro::Task<> flushAll();
  bool hasPendingWrites() const;

  // Waits; tests shorten them.
  int debounceMs = 1000;
  int stateDelayMs = 300;
  // The visible areas of the screens; none means no screen information.
  std::function<QList<QRectF>()> screenAreas;

 signals:
  void idle();

 private:
  struct Slot {
    std::optional<LastWindowPosition> last;
    QTimer *timer = nullptr;
  };
  using SlotKey = QPair<int, int>;  // (kind, window id or -1)

  Slot &slot(WindowType type, std::optional<int> windowId);
  QCoro::Task<> write(WindowType type, std::optional<int> windowId);
  void startWrite(WindowType type, std::optional<int> windowId);
  // Hands every write still waiting for its debounce to the core now.
  void startPendingWrites();
  std::optional<LastWindowPosition> readKindFrame(CorvaneImpl &bind, const QString &key);
  // The frame accepted for placing: the position only when it shows on a screen.
  std::optional<QPointF> visiblePosition(const LastWindowPosition &pos, QSizeF size) const;
  void later(std::function<void()> action);

  cv::WindowContext &context_;
  QHash<SlotKey, Slot> slots_;
  int writing_ = 0;
};

// Installs the context's store into the seams that restore and save frames (those not set yet).
void installWindowPositionStore(cv::WindowContext &context);
