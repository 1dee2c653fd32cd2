// Connecting to a peer from a tab of the peer panel: the card's double click and every connect
// entry of the card menus end here.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include "common/connect.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"

namespace cv {
class WindowContext;
}

// The options a connection from `tab` carries besides the kind in `flags`. On the address-book
// tab: the book's alias goes to the core when the core has none for the id (an alias the core
// holds is kept); a shared book passes the peer's shared password, else the book's default one,
// marked as shared; a personal book, and every other tab, passes no password.
QCoro::Task<ConnectOptions> peerTabConnectOptions(cv::WindowContext &ctx, Peer peer, PeerTabIndex tab,
                                                  ConnectOptions flags = {});

// Opens the connection of the kind in `flags` (remote desktop without flags) through `connect`.
QCoro::Task<> connectInPeerTab(cv::WindowContext &ctx, Peer peer, PeerTabIndex tab, ConnectOptions flags = {});
