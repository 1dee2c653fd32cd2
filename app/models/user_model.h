// The account user this program is signed in as, and the account requests about that user: the
// refresh from the account server, the password sign-in, reading a sign-in answer, the identity
// providers on offer, and signing out. The signed-in state itself lives in the local options
// "access_token" (kept sealed by the core) and "user_info"; the pages use the model of the
// window's global session object.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

#include "common/kivs/account_payloads.h"
#include "observable.h"

namespace cv {
class WindowContext;
}

class UserModel : public QObject {
  Q_OBJECT
 public:
  explicit UserModel(cv::WindowContext &context, QObject *parent = nullptr);

  std::shared_ptr<cv::Observable<QString>> userName = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<QString>> displayName = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<QString>> avatar = std::make_shared<cv::Observable<QString>>();
  std::shared_ptr<cv::Observable<bool>> isAdmin = std::make_shared<cv::Observable<bool>>(false);
  // The text of the last failed refresh; cleared whenever the user name changes.
  std::shared_ptr<cv::Observable<QString>> networkError = std::make_shared<cv::Observable<QString>>();
  // Set when that failure was an error answer of the server.
  std::shared_ptr<cv::Observable<bool>> isServerError = std::make_shared<cv::Observable<bool>>(false);

  bool isLogin() const { return !userName->value().isEmpty(); }

  // Shows the cached user, then asks the server (POST /api/currentUser) and pulls the address books
  // and accessible devices. Never throws; one refresh runs at a time in a window.
  QCoro::Task<> refreshCurrentUser();
  // POST /api/login. Throws RequestException, PayloadError or HttpRequestError.
  QCoro::Task<LoginResponse> login(LoginRequest request);
  // Reads a sign-in answer (also one a provider returned through the core) and applies its user
  // when it signed in. Storing the token is the caller's.
  LoginResponse getLoginResponseFromAuthBody(const nlohmann::json &body);
  // The identity providers the server offers: objects with at least `name`.
  static QCoro::Task<nlohmann::json> queryOidcLoginOptions(cv::WindowContext &context);
  // Local sign-out; with `resetOther` the address books and accessible devices too.
  QCoro::Task<> reset(bool resetOther = false);
  // The cached user of "user_info", or none.
  static std::optional<nlohmann::json> getLocalUserInfo(cv::WindowContext &context);
  // Pulls the address books and the accessible devices of the window's global session object.
  static QCoro::Task<> updateOtherModels(cv::WindowContext &context);
  // Tells the server (at most `logOutTimeoutMs`), then signs out locally whatever the answer. A
  // server given is asked instead of the current one (the one the token came from).
  QCoro::Task<> logOut(std::optional<QString> apiServer = std::nullopt);

  QString displayNameOrUserName() const;
  QString accountLabelWithHandle() const;

  int logOutTimeoutMs = 2000;

 private:
  void applyUser(const UserPayload &user);

  cv::WindowContext &context_;
};
