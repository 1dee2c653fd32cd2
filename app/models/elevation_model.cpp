/*
 * Derives canElevate from the peer's platform and SAS flag, and clears running.
 */
#include "models/elevation_model.h"

#include "models/peer_info.h"

void ElevationModel::onPeerInfo(const PeerInfo &peerInfo) {
  canElevate = peerInfo.platform == QLatin1String("Windows") && !peerInfo.sasEnabled;
  running = false;
}
