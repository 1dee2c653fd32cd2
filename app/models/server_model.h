// The controlled side's state: own ID and one-time password as shown, the cached password and
// approval options, the link to the ID server, the service, and the incoming connections.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/conn_type.h"
#include "common/state_model.h"
#include "client.h"
#include "window_context.h"

class CorvaneImpl;

// The state of this machine's link to the ID server.
// 0 connecting, 1 ready, anything else not ready.
SvcStatus svcStatusFromNum(int statusNum);


// What the model asks of the window around it. The owner (the window's session object) fills in
// what its window has; every hook may stay empty.
struct ServerModelShell {
  // The connection-manager tab list, index-parallel to clients(). addTab: key = the client's id as
  // decimal text, label = its name, not closable; an existing key is only selected. removeTab runs
  // the controller's removal hooks; clearTabs empties the list without them.
  std::function<void(const std::shared_ptr<Client> &client)> addTab;
  std::function<void(int index)> removeTab;
  std::function<void()> clearTabs;
  std::function<void(int index)> jumpToTab;  // -1 selects nothing
  // Window control of the connection-manager window.
  std::function<void()> showCmWindow;
  std::function<void()> hideCmWindow;
  std::function<void()> closeWindow;
  std::function<void()> minimiseWindow;
  std::function<void()> windowOnTop;
  // The owner's chat model: the conversation with peerId now belongs to connId.
  std::function<void(const QString &peerId, int connId)> updateConnIdOfKey;
  // Makes the owner's event dispatcher the window's fallback for global events.
  std::function<void()> updateEventListener;
  std::function<QString(const QString &)> translate;
};

class ServerModel : public QObject {
  Q_OBJECT
 public:
  // Starts the poll at once. In a window whose bridge is not built yet the poll's calls fail and
  // each tick simply ends.
  ServerModel(cv::WindowContext &context, QObject *parent = nullptr, ServerModelShell shell = {});
  ~ServerModel() override;

  // Stops every timer of the model; nothing it started reaches the core afterwards.
  void dispose();
  bool isDisposed() const { return disposed_; }

  ServerModelShell shell;
  // Set by the owner in the connection-manager window.
  bool isCmWindow = false;

  bool serviceStarted() const { return serviceStarted_; }
  bool showElevation() const { return showElevation_; }
  bool hideCm = false;
  int connectStatus() const { return connectStatus_; }
  QString verificationMethod() const;
  QString temporaryPasswordLength() const;
  bool allowNumericOneTimePassword() const { return allowNumericOneTimePassword_; }
  QString approveMode() const { return approveMode_; }
  // The controlled side's service is stopped (the global option "stop-service").
  bool serviceStopped() const { return serviceStopped_; }
  int emptyClientTicks() const { return emptyClientTicks_; }
  QString idPlaceholder() const { return idPlaceholder_; }
  // The own ID as the core reported it (the placeholder until then); the home page formats it.
  QString serverId() const { return serverId_; }
  // The one-time password as shown: the password, "-", or the placeholder.
  QString serverPassword() const { return serverPassword_; }
  const QList<std::shared_ptr<Client>> &clients() const { return clients_; }
  QTimer *cmHiddenTimer() const { return cmHiddenTimer_; }
  // Cancels the pending auto-minimise; false when none was pending.
  bool cancelCmHiddenTimer();

  QCoro::Task<> setApproveMode(QString mode);
  QCoro::Task<> setVerificationMethod(QString method);
  QCoro::Task<> setTemporaryPasswordLength(QString length);
  QCoro::Task<> switchAllowNumericOneTimePassword();
  QCoro::Task<> updatePasswordModel();
  QCoro::Task<> fetchID();
  QCoro::Task<> startService();
  QCoro::Task<> updateClientState();

  // Handlers of the core's events. Each catches and logs its own failures.
  void addConnection(const nlohmann::json &event);
  void onClientRemove(const nlohmann::json &event);
  void updateVoiceCallState(const nlohmann::json &event);
  void setShowElevation(bool show);
  // Routes an event by name: add_connection, on_client_remove, update_voice_call_state,
  // show_elevation. Returns false for any other name.
  bool handleEvent(const QString &name, const nlohmann::json &event);

  QCoro::Task<> sendLoginResponse(std::shared_ptr<Client> client, bool accepted);
  void jumpTo(int connId);
  QCoro::Task<> closeAll(bool byOperator = true);

  // The 500 ms poll and the pending auto-minimise; tests read and shorten them.
  QTimer *pollTimer() const { return pollTimer_; }
  int cmHiddenDelayMs = 3000;

 signals:
  void changed();

 private:
  CorvaneImpl &bind();
  void connectDefaultHooks();
  QString tr_(const QString &text) const;
  QCoro::Task<> firstRefresh();
  QCoro::Task<> tick();
  void addTab(const std::shared_ptr<Client> &client);
  void removeClientAt(int index);
  void notify() { emit changed(); }
  QCoro::Task<bool> readBoolOption(QString key);

  cv::WindowContext &context_;
  bool disposed_ = false;
  bool serviceStarted_ = false;
  bool showElevation_ = false;
  int connectStatus_ = 0;
  QString verificationMethod_;
  QString temporaryPasswordLength_;
  bool allowNumericOneTimePassword_ = false;
  QString approveMode_;
  bool serviceStopped_ = false;
  int emptyClientTicks_ = 0;
  QString idPlaceholder_;
  QString serverId_;
  QString serverPassword_;
  QList<std::shared_ptr<Client>> clients_;
  QPointer<QTimer> cmHiddenTimer_;
  QTimer *pollTimer_ = nullptr;
};
