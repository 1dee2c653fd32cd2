// The account sign-in dialogs: the login dialog (user name and password, or an identity provider),
// the verification-code dialog a sign-in may need, and the sign-out confirmation. Each is shown in
// the dialog manager of the window's global session object.
#pragma once

#include <QFuture>
#include <QString>
#include <QVariant>
#include <optional>

#include "common/kivs/account_payloads.h"

namespace cv {
class WindowContext;
}

// The sign-in dialog, at most one per window: a caller that asks while it is open gets the same
// result. True after a sign-in (also one finished in the verification-code dialog), false when
// cancelled, none when the dialog was closed from outside. Once it answers true or false, the
// address books and accessible devices are pulled again. Fails when the window cannot show it.
QFuture<std::optional<bool>> loginDialog(cv::WindowContext &ctx);

// Asks for the e-mailed code (`isEmailCode`) or the authenticator code of a sign-in that the server
// answered with "email_check", sends it with the answer's `secret` and stores the token. True after
// a verified code; none after Cancel, Escape or a close from outside.
QFuture<std::optional<bool>> verificationCodeDialog(cv::WindowContext &ctx, std::optional<UserPayload> user,
                                                    std::optional<QString> secret, bool isEmailCode);

// "logout_tip" with Cancel and OK; OK closes it and signs out (UserModel::logOut of the global
// session object) without waiting. The future completes when the dialog closes: true after OK.
QFuture<QVariant> logOutConfirmDialog(cv::WindowContext &ctx);
