// What the terminal and port-forward windows read from outside: their start parameters and the
// requests other windows send them, the tab keys of terminal tabs, the forwarding rules of a peer's
// stored record, and the room left around a terminal's rows. Plain functions, no widgets.
#pragma once

#include <QMarginsF>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

// The connection values of a terminal tab and the terminal id it asks for (absent: the next one).
struct TerminalTabArgs {
  QString id;
  std::optional<int> terminalId;
  std::optional<QString> password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  std::optional<QString> connToken;
  // The session is added with administrator rights (only when this tab opens the peer's session).
  bool isTerminalAdmin = false;
};

// A terminal window's start parameters or a `new_terminal` request. Throws std::invalid_argument
// when it is not an object or `id` is not a non-empty text; a `terminalId` that is not an integer
// of at least 1 reads as absent.
TerminalTabArgs terminalTabArgsFromJson(const nlohmann::json &params);

// A port-forward window's start parameters or a `new_port_forward` request.
struct PortForwardArgs {
  QString id;
  std::optional<QString> password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  std::optional<QString> connToken;
  bool isRDP = false;
};

// Throws std::invalid_argument when it is not an object, `id` is not a non-empty text or `isRDP`
// is not a boolean.
PortForwardArgs portForwardArgsFromJson(const nlohmann::json &params);

// A terminal tab's key: peer id + "_" + terminal id. The peer id may hold "_" itself: the last one
// separates. Nothing (and a log line) when there is no "_" after the first character, or the tail is
// not an integer.
std::optional<std::pair<QString, int>> parseTerminalTabKey(const QString &key);
QString terminalTabKey(const QString &peerId, int terminalId);

// The ids of a `restore_terminal_sessions` request: integers of at least 1, ascending, no repeats,
// at most `limit`.
std::vector<int> restorableTerminalIds(const nlohmann::json &ids, int limit);

struct PortForwardRule {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  bool operator==(const PortForwardRule &) const = default;
};

// The rules of a peer's stored record (its JSON text): `port_forwards`, each a list of local port,
// remote host and remote port. Nothing when the text is not an object, the list is missing, or any
// element has another shape or a port outside 0..65535.
std::optional<std::vector<PortForwardRule>> portForwardRulesFromRecord(const std::string &recordText);

// Whether a port field may hold the text: a decimal number 0..65535 without leading zeros.
extern const char *const kPortFieldPattern;
bool isPortFieldText(const QString &text);

// The room around a terminal's cells for the available height and the cell height: 5 px left and
// right, 2 px above and below, or, once the cell height is known, the leftover of the whole rows
// split evenly above and below.
QMarginsF terminalPadding(double height, std::optional<double> cellHeight);
