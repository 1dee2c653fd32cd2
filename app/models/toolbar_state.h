// The session toolbar's state of one tab: pinned (no automatic collapse; one choice for every
// session, kept in the UI-only local option "remoteMenubarState"), collapsed to its handle and
// hidden (both kept per peer as session toggles), and whether the toggles were read.
#pragma once

#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "observable.h"

namespace cv {
class WindowContext;
}

inline constexpr const char *kToolbarPinOption = "remoteMenubarState";

// The pinned state in a "remoteMenubarState" text: the object's "pin" boolean. Empty, "null" and
// an object without "pin" give false; any other shape gives false and the reason in `error`.
bool decodeToolbarPin(const QString &text, QString *error = nullptr);
// The text that stores `pin`.
QString encodeToolbarPin(bool pin);

class ToolbarState {
 public:
  // Reads the pinned state (a broken option logs "Failed to decode toolbar state ..." and is off).
  explicit ToolbarState(cv::WindowContext &ctx);
  ToolbarState(const ToolbarState &) = delete;
  ToolbarState &operator=(const ToolbarState &) = delete;

  cv::Observable<bool> pinned{false};
  cv::Observable<bool> collapse{false};
  cv::Observable<bool> hide{false};
  cv::Observable<bool> initialized{false};
  bool initializing() const { return initializing_; }
  bool pin() const { return pinned(); }

  // Reads "collapse_toolbar" and "hide-toolbar" of the session once; a failure still marks the
  // state initialised and is passed on.
  QCoro::Task<> init(QUuid sessionId);
  // Flips the pin and stores it for every later toolbar.
  QCoro::Task<> switchPin();
  QCoro::Task<> savePin();
  // Flip the view at once and toggle the session's option in the core (not awaited); the collapse
  // toggle only when the stored value differs from the new state.
  void switchCollapse(const QUuid &sessionId);
  void switchHide(const QUuid &sessionId);

 private:
  void toggleInCore(const QUuid &sessionId, const QString &key);
  QPointer<cv::WindowContext> ctx_;
  bool initializing_ = false;
  // Expires with the state: a read still waiting for the core then leaves it alone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
