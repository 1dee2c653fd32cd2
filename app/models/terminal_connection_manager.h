// The one session a terminal window holds per peer: every terminal tab of the peer opens its own
// terminal id on it. The maps live in the window's registry, so two terminal windows showing the
// same peer hold two sessions. While held, the session object is also in the registry under
// "terminal_" + peer id.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class FFI;
namespace cv {
class WindowContext;
}

class TerminalConnectionManager {
 public:
  TerminalConnectionManager() = delete;

  // The peer's shared session object, made and started when none is held or the held one is
  // closed; counts one more holder. A held one is reused and the connection values are not read.
  static std::shared_ptr<FFI> getConnection(cv::WindowContext &ctx, const QString &peerId, const QString &password,
                                            bool isSharedPassword, bool forceRelay,
                                            const std::optional<QString> &connToken, bool isTerminalAdmin = false);
  // One holder less; the last one closes the session (not waited for) and forgets it.
  static void releaseConnection(cv::WindowContext &ctx, const QString &peerId);
  // The stored object, closed or not, without counting.
  static std::shared_ptr<FFI> getExistingConnection(cv::WindowContext &ctx, const QString &peerId);
  // An object is stored and it is not closed.
  static bool hasConnection(cv::WindowContext &ctx, const QString &peerId);
  static int getTerminalCount(cv::WindowContext &ctx, const QString &peerId);
};

// "terminal_" + peer id: the registry tag of a peer's shared terminal session.
QString terminalConnectionTag(const QString &peerId);
