// The kinds of session that opening a connection to a peer can start.
#pragma once

enum class ConnectKind { remote, fileTransfer, viewCamera, terminal, tcpTunneling, rdp };
