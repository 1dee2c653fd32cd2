// Consent to type on a Linux peer whose desktop runs under Wayland. Before text is typed on such a
// peer the user is asked once per connection; a remembered consent is kept in the peer option
// "allow-wayland-keyboard" and holds for later connections. This file holds the decision, the
// window's set of connections that already consented, the dialog's steps without its view, and
// the reset action of the Control menu.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

inline constexpr const char *kAllowWaylandKeyboardOption = "allow-wayland-keyboard";

// The session ids (as text) of this window whose user consented during the connection.
class WaylandKeyboardSuppression {
 public:
  static WaylandKeyboardSuppression &of(cv::WindowContext &ctx);
  QSet<QString> ids;
};

bool isWaylandKeyboardPromptSuppressedForConnection(cv::WindowContext &ctx, const QString &sessionId);
void setWaylandKeyboardPromptSuppressedForConnection(cv::WindowContext &ctx, const QString &sessionId);
void clearWaylandKeyboardPromptSuppressedForConnection(cv::WindowContext &ctx, const QString &sessionId);

// False for a peer that is not a Wayland peer or with a remembered consent; otherwise true unless
// this connection already consented.
bool shouldShowWaylandKeyboardPrompt(cv::WindowContext &ctx, bool allowed, const QString &sessionId, bool waylandPeer);

// The address of the help page behind "Why this happens" (a setting of the build).
QString waylandKeyboardIssueUrl();
// Opens `url` in the browser when it is an absolute http or https address; answers whether it
// opened. `opener` stands in for the browser in tests.
bool openWaylandKeyboardIssueUrl(const QString &url = waylandKeyboardIssueUrl(),
                                 const std::function<bool(const QString &)> &opener = {});

// The steps of one warning dialog. The view shows remember, busy and closed and calls these.
class WaylandKeyboardConsent : public QObject {
  Q_OBJECT
 public:
  WaylandKeyboardConsent(cv::WindowContext &ctx, QString peerId, QString sessionId,
                         std::function<QCoro::Task<>()> onConfirmed);

  bool remember = false;
  bool busy() const { return busy_; }
  bool closed() const { return closed_; }

  // Closes the dialog (set by the view; runs at most once).
  std::function<void()> closeHook;
  // Rebuilds the view after busy or remember changed.
  std::function<void()> rebuildHook;

  void setRemember(bool on);
  // OK / Enter: runs the wanted action, stores a remembered consent, marks the connection and
  // closes. Nothing while busy or once closed; a failing action keeps the dialog open.
  QCoro::Task<> enableAndContinue();
  // Cancel / Escape: closes without running anything (nothing while busy).
  void cancel();
  // The dialog went away by other means.
  void markClosed() { closed_ = true; }

 private:
  void closeDialog();
  void rebuild();

  cv::WindowContext &ctx_;
  QString peerId_;
  QString sessionId_;
  std::function<QCoro::Task<>()> onConfirmed_;
  bool busy_ = false;
  bool closed_ = false;
};

// The Control menu's reset: the remembered consent is cleared (the build's off text) and the
// connection asks again; a toast tells how it went.
QCoro::Task<> resetWaylandKeyboardConsent(cv::WindowContext &ctx, QString peerId, QString sessionId);
