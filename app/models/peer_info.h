// What the peer of a session reported about itself: version, names, platform, its monitors and the
// resolutions of the shown one, optional features and free-form platform facts.
#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "observable.h"

namespace remote {
// One remote monitor, in the peer's desktop coordinates. (In a namespace: the X11 headers that
// come with Qt's platform code declare a global `Display`.)
struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;  // the peer draws the cursor into this monitor's frames
  int originalWidth = -1;       // native size, -1 when not reported; 0 x 0 marks a virtual display
  int originalHeight = -1;
  double scale = 1.0;  // physical to logical width

  // The native size and the scale take no part in equality.
  bool operator==(const Display &o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
  }
  bool isOriginalResolution() const;
};
}  // namespace remote
using RemoteDisplay = remote::Display;

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution &o) const = default;
  QString toString() const;
};

struct Features {
  bool privacyMode = false;
};

class PeerInfo : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;  // -1: all displays
  int primaryDisplay = -1;
  QList<RemoteDisplay> displays;  // replace through setDisplays/replaceDisplay so observers hear of it
  Features features;
  QList<Resolution> resolutions;  // widest first
  nlohmann::json platformAdditions = nlohmann::json::object();
  cv::Observable<int> displaysCount{0};
  cv::Observable<bool> isSet{false};

  void setDisplays(QList<RemoteDisplay> list);
  // Replaces entry `index`; false (and nothing changes) when the index is outside the list.
  bool replaceDisplay(int index, const RemoteDisplay &display);

  std::optional<RemoteDisplay> tryGetDisplay() const;
  bool cursorEmbedded() const;
  QList<RemoteDisplay> getCurDisplays() const;
  std::optional<RemoteDisplay> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::optional<QRectF> getDisplayRect(std::optional<int> display = std::nullopt) const;
  double scaleOfDisplay(int index) const;

  bool isWayland() const;
  bool isInstalled() const;
  int thirdPartyVirtualDisplayCount() const;
  bool isThirdPartyIdd() const;
  QList<int> CorvaneVirtualDisplays() const;
  bool isCorvaneIdd() const;

 signals:
  // The display list changed (whole list or one entry).
  void displaysChanged();
};
