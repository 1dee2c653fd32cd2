// Whether elevation can be requested on the peer. Filled in by the elevation work.
#pragma once

#include <QObject>

class PeerInfo;

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  bool running = false;
  bool canElevate = false;

  void onPeerInfo(const PeerInfo &) { emit changed(); }

 signals:
  void changed();
};
