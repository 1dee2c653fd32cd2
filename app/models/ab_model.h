// The address books of a session object. Filled in by the address book work.
#pragma once

#include <QObject>
#include <QString>

#include "log.h"

class AbModel : public QObject {
  Q_OBJECT
 public:
  // Stores the peer's password hash in the personal address book.
  void changePersonalHashPassword(const QString &peerId, const QString &hash) {
    (void)hash;
    cv::log(QStringLiteral("[AbModel] password hash for ") + peerId + QStringLiteral(" not stored yet"));
    emit personalHashPasswordChanged(peerId);
  }

 signals:
  void personalHashPasswordChanged(const QString &peerId);
};
