// The connection manager's file-action log. Filled in by the connection manager work.
#pragma once

#include <QObject>
#include <nlohmann/json.hpp>

#include "log.h"

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  void onFileTransferLog(const nlohmann::json &) {
    cv::log(QStringLiteral("[CmFileModel] file transfer log not kept yet"));
    emit logReceived();
  }

 signals:
  void logReceived();
};
