// Links of the program's URI scheme and link-like launch commands ("--connect <id>", ...).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

enum class UriLinkType { remoteDesktop = 0, fileTransfer, viewCamera, portForward, rdp, terminal };

// What a command list asks for once it has been read.
struct LinkRequest {
  UriLinkType type = UriLinkType::remoteDesktop;
  QString id;
  std::optional<QString> password;
  std::optional<QString> switchUuid;
  bool forceRelay = false;
  bool terminalAdmin = false;  // "--terminal-admin": the terminal must run as administrator
  bool operator==(const LinkRequest &) const = default;
};

// A parsed link → its command list; nothing when the link is not one the program handles. An empty
// list means "bring the main window to the front". A peer id or key that is not well formed drops
// the link (logged), so a link cannot smuggle other text into the id handed to the core.
std::optional<QStringList> urlLinkToCmdArgs(const QString &link);

// Reads a command list: the last action flag wins, "--password"/"--switch_uuid" take the next
// argument, "--relay" forces the relay, everything else is skipped. Nothing without an action and id,
// nor when the id is not well formed (isValidLinkPeerId).
std::optional<LinkRequest> readCommandList(const QStringList &args);

// Launch arguments (or a link) as a log line may show them: a link of the program's scheme as the
// command list it parses to (so "pass%77ord=" or a password with spaces is found as the parser
// finds it), and the value after "--password" replaced by "***". A link that does not parse shows
// only its scheme. Never log the raw arguments.
QString launchArgsForLog(const QStringList &args);
QString linkForLog(const QString &link);

// Whether a peer id (with its optional "/r", "/r@host" and "?key=" suffixes) is well formed.
bool isValidLinkPeerId(const QString &id);

// Where handled links go: the main window and the multi-window manager's openers.
struct LinkTarget {
  std::function<void()> bringMainWindowToFront;
  std::function<void(const LinkRequest &)> open;  // called from a zero-delay task
};

// Carries out a command list (or, when its first element is a link of the program's scheme, that
// link; a link that does not parse is not handled), else the link text `uriString`. Returns whether the request was handled. `uriPrefix` is
// the core's prefix of the program's links.
bool handleUriLink(const LinkTarget &target, const QString &uriPrefix, const QStringList &cmdArgs = {},
                   const QString &uriString = {});
