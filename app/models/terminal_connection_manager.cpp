/*
 * Shares one terminal session per peer among the tabs of a window by counting holders. The
 * sessions and counts sit in two maps in the window's registry, keyed by peer id and changed
 * together. Each getConnection needs one matching releaseConnection: the first get creates and
 * starts the session, and the last release forgets it and starts its close.
 */
#include "models/terminal_connection_manager.h"

#include <map>

#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// The window's held terminal sessions and their holder counts.
struct TerminalConnectionMaps {
  std::map<QString, std::shared_ptr<FFI>> connections;
  std::map<QString, int> counts;
};

TerminalConnectionMaps &terminalConnectionMaps(cv::WindowContext &ctx) {
  auto found = ctx.registry().find<TerminalConnectionMaps>();
  // Created on first use, so even a plain lookup such as hasConnection leaves empty maps in the
  // registry.
  if (!found) found = ctx.registry().put(std::make_shared<TerminalConnectionMaps>(), {}, true);
  return *found;
}

void connectionLog(const QString &line) { cv::log(QStringLiteral("[TerminalConnectionManager] ") + line); }

}  // namespace

QString terminalConnectionTag(const QString &peerId) { return QStringLiteral("terminal_") + peerId; }

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(cv::WindowContext &ctx, const QString &peerId,
                                                              const QString &password, bool isSharedPassword,
                                                              bool forceRelay,
                                                              const std::optional<QString> &connToken,
                                                              bool isTerminalAdmin) {
  auto &maps = terminalConnectionMaps(ctx);
  auto it = maps.connections.find(peerId);
  // A missing, null or closed entry gets a fresh session whose count starts at 1; only a live one
  // is shared.
  if (it == maps.connections.end() || !it->second || it->second->closed) {
    connectionLog(QStringLiteral("Creating new terminal connection for peer ") + peerId);
    auto ffi = FFI::create(ctx);
    FfiStartOptions options;
    options.isTerminal = true;
    options.password = password;
    options.isSharedPassword = isSharedPassword;
    options.forceRelay = forceRelay;
    options.connToken = connToken;
    options.isTerminalAdmin = isTerminalAdmin;
    try {
      ffi->start(peerId, options);
    } catch (const std::exception &e) {
      // The tab still gets its object; it stays in "Connecting..." and its close ends it.
      connectionLog(QStringLiteral("Failed to start the terminal session for peer ") + peerId + QStringLiteral(": ") +
                    QString::fromUtf8(e.what()));
    }
    // Stored even when start threw, so that releaseConnection can still find the object and close
    // it.
    maps.connections[peerId] = ffi;
    maps.counts[peerId] = 1;
    ctx.registry().put(ffi, terminalConnectionTag(peerId));
    connectionLog(QStringLiteral("New connection created. Total connections: ") +
                  QString::number(maps.connections.size()));
    return ffi;
  }
  // Testing for the key first avoids reading a missing count. A second tab takes the count from 1
  // to 2, so two releases are then needed to close the session.
  const int count = (maps.counts.count(peerId) ? maps.counts[peerId] : 0) + 1;
  maps.counts[peerId] = count;
  connectionLog(QStringLiteral("Reusing existing connection for peer ") + peerId + QStringLiteral(". Reference count: ") +
                QString::number(count));
  return it->second;
}

void TerminalConnectionManager::releaseConnection(cv::WindowContext &ctx, const QString &peerId) {
  auto &maps = terminalConnectionMaps(ctx);
  const int count = maps.counts.count(peerId) ? maps.counts[peerId] : 0;
  connectionLog(QStringLiteral("Releasing connection for peer ") + peerId + QStringLiteral(". Current ref count: ") +
                QString::number(count));
  // A count of 2 drops to 1 and the session stays. A count of 1, or a missing one, goes on to the
  // close.
  if (count > 1) {
    maps.counts[peerId] = count - 1;
    connectionLog(QStringLiteral("Connection still in use. New ref count: ") + QString::number(count - 1));
    return;
  }
  auto it = maps.connections.find(peerId);
  if (it == maps.connections.end()) return;
  connectionLog(QStringLiteral("Closing connection for peer ") + peerId + QStringLiteral(" (last reference)"));
  // Keeps the object alive past the erase, which drops the map's reference; the registry check and
  // the close still need it.
  std::shared_ptr<FFI> ffi = it->second;
  maps.connections.erase(it);
  maps.counts.erase(peerId);
  const QString tag = terminalConnectionTag(peerId);
  // Removes the tag only while it names this very object, so a different session registered under
  // it stays.
  if (ctx.registry().find<FFI>(tag) == ffi) ctx.registry().remove<FFI>(tag);
  if (!ffi) return;
  // The close goes on without the object, which must not outlive its window (its models' timers
  // read the window's core handle).
  spawnLogged(ffi->close(), QStringLiteral("[TerminalConnectionManager] close"));
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(cv::WindowContext &ctx, const QString &peerId) {
  auto &maps = terminalConnectionMaps(ctx);
  auto it = maps.connections.find(peerId);
  // find leaves the map alone, where operator[] would insert a null entry for an unknown peer.
  return it == maps.connections.end() ? nullptr : it->second;
}

bool TerminalConnectionManager::hasConnection(cv::WindowContext &ctx, const QString &peerId) {
  auto ffi = getExistingConnection(ctx, peerId);
  return ffi && !ffi->closed;
}

int TerminalConnectionManager::getTerminalCount(cv::WindowContext &ctx, const QString &peerId) {
  auto &maps = terminalConnectionMaps(ctx);
  auto it = maps.counts.find(peerId);
  return it == maps.counts.end() ? 0 : it->second;
}
