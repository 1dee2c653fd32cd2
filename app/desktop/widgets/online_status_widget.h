// The line that tells whether this computer can be reached: service running, rendezvous link ready.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "models/server_model.h"
#include "observable.h"
#include "window_context.h"

class StatusLinkLabel;

// What the status line asks of the window around it; every hook may stay empty.
struct OnlineStatusShell {
  std::function<QString(const QString &)> translate;
  // Turns the service on again; by default the global option "stop-service" is switched off.
  std::function<void()> startService;
  // Opens an address in the browser; by default the desktop's handler, for http(s) only.
  std::function<void(const QUrl &)> openUrl;
};

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  // The service-stopped flag is the one the home page registered under "stop-service"; without it
  // the line keeps a flag of its own that stays false.
  OnlineStatusWidget(cv::WindowContext &context, QWidget *parent = nullptr, std::function<void()> onStatusBuilt = {},
                     OnlineStatusShell shell = {});

  // One poll of the core; the timer runs one a second.
  QCoro::Task<> updateStatus();
  QTimer *pollTimer() const { return pollTimer_; }

  // The window-wide values this line's poll keeps current.
  cv::Observable<SvcStatus> svcStatus{SvcStatus::notReady};
  cv::Observable<int> videoConnCount{0};
  cv::Observable<bool> usingPublicServer{true};

  QString statusText() const;
  bool startServiceShown() const;
  bool serverGuideShown() const;

  static QString pricingPageUrl();

 private:
  void rebuild();
  QString tr_(const QString &text) const { return shell_.translate ? shell_.translate(text) : text; }

  cv::WindowContext &context_;
  OnlineStatusShell shell_;
  std::function<void()> onStatusBuilt_;
  std::shared_ptr<cv::Observable<bool>> serviceStopped_;
  bool incomingOnly_ = false;
  QTimer *pollTimer_ = nullptr;
  QLabel *dot_ = nullptr;
  QLabel *text_ = nullptr;
  StatusLinkLabel *startService_ = nullptr;
  StatusLinkLabel *serverGuide_ = nullptr;
};

// A label that reports clicks: the links of the status line and the help cards.
class StatusLinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit StatusLinkLabel(const QString &text, QWidget *parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
};
