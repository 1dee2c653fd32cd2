// A small account server on the loopback interface, for trying the program and for its tests:
// accounts (password, e-mailed or authenticator code, status, admin), device groups, users and
// devices, the sign-in through an identity provider (a page with Approve and Deny), the audit
// records of connections and their notes, and a record of every request with its secrets masked.
//
// It is driven by JSON commands, in process (`control`) or one per line through a local socket
// (`listenControl`): "account", "devices" {count}, "login_options", "answer" {method, path,
// status, body, headers, delay_ms, times}, "provider" {action}, "requests", "reset".
#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponder>
#include <QSocketNotifier>
#include <QString>
#include <list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

class AccountServer : public QAbstractHttpServer {
  Q_OBJECT
 public:
  explicit AccountServer(QObject *parent = nullptr);
  ~AccountServer() override;

  // Listens on 127.0.0.1 (port 0: any free one); the port, or 0 when it cannot.
  quint16 start(quint16 port = 0);
  QString base() const;
  // Serves the control commands on a local socket only this user may open.
  bool listenControl(const QString &path);
  nlohmann::json control(const nlohmann::json &command);

 protected:
  bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
  void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

 private:
  struct Account {
    std::string name, password, email, displayName, avatar;
    std::string emailCode, tfaCode;  // a sign-in asks for the one that is set
    int status = 1;
    bool admin = false;
  };
  struct Scripted {
    std::string method, path;
    int status = 200;
    std::string body;
    nlohmann::json headers;
    int delayMs = 0;  // -1: never answers
    int times = 1;    // -1: every time
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;
  };

  void resetState();
  Reply route(const std::string &method, const QHttpServerRequest &request);
  Reply userApi(const std::string &method, const std::string &path, const QHttpServerRequest &request,
                const nlohmann::json &body);
  Reply abApi(const std::string &method, const std::string &path, const QHttpServerRequest &request,
              const nlohmann::json &body, bool &handled);
  Reply providerApi(const std::string &method, const std::string &path, const QHttpServerRequest &request,
                    const nlohmann::json &body);
  const Account *bearer(const QHttpServerRequest &request) const;
  std::string issueToken(const std::string &account);
  nlohmann::json userJson(const Account &a) const;
  nlohmann::json page(const QHttpServerRequest &request, const nlohmann::json &items) const;
  void record(const std::string &method, const QHttpServerRequest &request);
  void send(QHttpServerResponder &responder, const Reply &reply);

  std::vector<Account> accounts_;
  std::map<std::string, std::string> tokens_;  // token -> account name
  std::map<std::string, std::pair<std::string, std::string>> pendingCodes_;  // secret -> (account, code)
  std::vector<std::string> groups_;
  nlohmann::json devices_ = nlohmann::json::array();
  nlohmann::json loginOptions_ = nlohmann::json::array();
  std::list<Scripted> scripted_;
  nlohmann::json requests_ = nlohmann::json::array();
  nlohmann::json audits_ = nlohmann::json::array();
  nlohmann::json activeConns_ = nlohmann::json::array();  // {guid, id, session_id, conn_type}
  struct ProviderAttempt {
    std::string op, state;  // "pending", "approved", "denied"
  };
  std::map<std::string, ProviderAttempt> provider_;
  struct AbBook {
    std::string guid, name, owner;
    int rule = 2;
    nlohmann::json info;
    nlohmann::json peers = nlohmann::json::array();
    nlohmann::json tags = nlohmann::json::array();  // {name, color}
  };
  AbBook *abBook(const std::string &guid);
  nlohmann::json abBookJson(const AbBook &book) const;
  std::vector<AbBook> abBooks_;  // the first is the personal book
  bool abLegacy_ = false;
  nlohmann::json abLegacyBlob_;  // a JSON text, or null when the user has none
  nlohmann::json abLicensed_;    // an integer, or null: not sent
  int abMaxPeers_ = 0;  // code -> attempt
  std::string lastProviderCode_;
  std::list<std::shared_ptr<QHttpServerResponder>> held_;  // answers that wait (or never come)
  void serveControlClient(int fd);
  int controlFd_ = -1;
  QString controlPath_;
  std::unique_ptr<QSocketNotifier> controlNotifier_;
  quint16 port_ = 0;
};
