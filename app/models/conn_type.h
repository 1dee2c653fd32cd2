// The kind of a session object. The index is what the core's per-kind session count takes.
#pragma once

// portForward also covers remote-desktop-protocol tunnels (started as a port forward with the RDP
// flag); there is no separate kind for them.
enum class ConnType { defaultConn, fileTransfer, portForward, terminal, viewCamera };

inline int connTypeIndex(ConnType t) { return static_cast<int>(t); }
