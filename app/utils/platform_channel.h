// CvPlatformChannel: the main window's client of the runner's host method channel.
#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

#include "window_context.h"

class CvPlatformChannel : public QObject {
  Q_OBJECT
 public:
  // The host side: answers a method call with a future of its reply (a null reply is allowed).
  using Host = std::function<QFuture<QVariant>(const QString &method, const QVariant &arguments)>;

  static inline const QString kChannelName = QStringLiteral("org.corvane.corvane/host");

  // The window's instance, created on first use.
  static CvPlatformChannel &of(cv::WindowContext &context);

  // The runner installs the host side on the main window only.
  void setHost(Host host) { host_ = std::move(host); }
  bool hasHost() const { return static_cast<bool>(host_); }

  // Moves the system cursor by (dx, dy). False when the host replies null or no host serves the
  // channel; a failure of the host reaches the caller through the future.
  QFuture<bool> bumpMouse(int dx, int dy);

 private:
  explicit CvPlatformChannel(QObject *parent) : QObject(parent) {}
  Host host_;
};
