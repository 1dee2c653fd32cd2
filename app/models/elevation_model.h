// Whether elevation can be requested on the peer: a Windows peer that cannot take the secure
// attention sequence itself. `running` is the peer's portable service.
#pragma once

#include <QObject>

#include "models/peer_info.h"

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  bool running = false;
  bool canElevate = false;

  void onPeerInfo(const PeerInfo &info) {
    canElevate = info.platform == QLatin1String("Windows") && !info.sasEnabled;
    emit changed();
  }

 signals:
  void changed();
};
