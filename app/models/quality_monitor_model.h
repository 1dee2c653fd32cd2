// A session's quality panel: the connection figures the peer reports (speed, frame rate, delay,
// target bitrate, codec, chroma) and whether the panel is shown.
//
// Each figure keeps its last non-empty value until the session object goes; a reconnect does not
// clear them. `show` follows the session toggle "show-quality-monitor" only when
// checkShowQualityMonitor runs.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

class FFI;
class PeerInfo;

struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
  bool operator==(const QualityMonitorData &) const = default;
};

// The frame-rate figure for the shown display(s): `fps` maps display indexes (decimal text) to a
// rate (number or text). With all displays shown (currentDisplay -1) it lists every display's rate,
// "0" for a missing one, separated by single spaces; otherwise the shown display's rate. None when
// the figure is to stay as it was (no entry for the shown display, or an empty map for all).
std::optional<QString> qualityFpsText(const nlohmann::json &fps, int currentDisplay, int displayCount);

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : parent(std::move(parent)) {}

  std::weak_ptr<FFI> parent;
  bool show = false;
  QualityMonitorData data;

  // Applies an `update_quality_status` event: every non-empty text figure replaces the stored one.
  // A value that is not a text, or an `fps` that is not a JSON object, ends the update there
  // silently: the figures taken before it stay and listeners are not told.
  void updateQualityStatus(const nlohmann::json &event);
  // Reads the session toggle "show-quality-monitor" and updates `show`, telling listeners on change.
  QCoro::Task<> checkShowQualityMonitor(QUuid sessionId);

 signals:
  void changed();
};
