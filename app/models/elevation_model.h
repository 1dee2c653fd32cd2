// Whether elevation may be requested on the peer (a Windows peer without the secure attention
// sequence) and whether the peer's portable service already runs. Recomputed by every peer_info
// without telling listeners: readers see the values when they next build.
#pragma once

#include <QObject>

class PeerInfo;

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  bool running = false;
  bool canElevate = false;

  void onPeerInfo(const PeerInfo &peerInfo);

 signals:
  void changed();
};
