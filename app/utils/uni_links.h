// Links that reach a program that is already running. The deep-link facility (the runner) hands
// each one to the window's `UniLinks`; whoever listens decides what becomes of it (listenUniLinks in
// common/connect.h).
#pragma once

#include <QObject>
#include <QString>

#include "window_context.h"

class UniLinks : public QObject {
  Q_OBJECT
 public:
  // The window's instance, created on first use.
  static UniLinks &of(cv::WindowContext &context);
  explicit UniLinks(QObject *parent = nullptr) : QObject(parent) {}

  // A link arrived from outside.
  void deliver(const QString &link) { emit received(link); }

 signals:
  void received(const QString &link);
};
