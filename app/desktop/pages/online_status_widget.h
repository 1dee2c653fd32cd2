// The line at the bottom of the main window that says whether this computer can be reached: the
// incoming service's state and the link to the rendezvous server, polled from the core every second.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "models/server_model.h"
#include "common/state_model.h"
#include "observable.h"
#include "window_context.h"

class QLabel;
class QPushButton;

struct OnlineStatusHooks {
  std::function<QString(const QString &)> translate;  // identity when empty
  // "Start service": turns the global option "stop-service" off (the core's option by default).
  std::function<void()> startService;
  // Opens the public-server guide (the product's pricing page) when the platform can.
  std::function<void()> openServerGuide;
  // Called every time the status text is built.
  std::function<void()> onStatusBuilt;
};

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  // The tag under which the home page registers the observable "service stopped" flag.
  static QString stopServiceTag() { return QStringLiteral("stop-service"); }

  OnlineStatusWidget(cv::WindowContext &context, OnlineStatusHooks hooks = {}, QWidget *parent = nullptr);

  // One poll of the core.
  QCoro::Task<> updateStatus();

  QTimer *pollTimer() { return &pollTimer_; }
  bool usingPublicServer() const { return usingPublicServer_(); }

  // What the line shows now.
  QString statusText() const;
  bool startServiceShown() const;
  bool serverGuideShown() const;

 private:
  QString tr_(const QString &text) const { return hooks_.translate ? hooks_.translate(text) : text; }
  void rebuild();

  cv::WindowContext &context_;
  OnlineStatusHooks hooks_;
  StateGlobal &state_;  // the window-wide service status and incoming video count
  std::shared_ptr<cv::Observable<bool>> serviceStopped_;
  cv::Observable<bool> usingPublicServer_{true};
  QTimer pollTimer_;
  bool incomingOnly_ = false;
  QLabel *dot_ = nullptr;
  QLabel *text_ = nullptr;
  QPushButton *startService_ = nullptr;
  QLabel *guideComma_ = nullptr;
  QPushButton *serverGuide_ = nullptr;
};
