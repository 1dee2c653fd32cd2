// The RDP settings of one peer: the port, user name and password of the remote-desktop tunnel,
// kept in the core's per-peer options "rdp_port", "rdp_username" and "rdp_password".
//
// The stored password is never read into the dialog: the empty password field says that one is
// stored; OK on the untouched field keeps it, text typed there replaces it (typing and erasing
// clears it). The show/hide eye therefore only ever shows what the user typed.
#pragma once

#include <QFuture>
#include <QString>

class QWidget;
namespace cv {
class WindowContext;
}

class RdpSettingsDialog {
 public:
  // Reads the stored port and user name (and whether a password is stored), then shows the dialog
  // over the window's global dialogs. The future completes once the dialog is on screen (at once
  // when the window has no global session object or the reads fail).
  static QFuture<void> open(cv::WindowContext &ctx, const QString &peerId);

  // The port field's filter: a whole number 0..65535 without leading zeros, or the empty text.
  static QString filterPort(const QString &text);
};
