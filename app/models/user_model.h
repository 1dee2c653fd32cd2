// The signed-in user of a session object. Filled in by the account work.
#pragma once

#include <QObject>

class UserModel : public QObject {
  Q_OBJECT
};
