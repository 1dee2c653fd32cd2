// The accessible users and devices of a session object. Filled in by the group work.
#pragma once

#include <QObject>

class GroupModel : public QObject {
  Q_OBJECT
};
