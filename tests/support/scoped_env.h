// An environment variable set (or, with a null value, removed) for one scope, then put back.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class ScopedEnv {
 public:
  ScopedEnv(const char *name, const QByteArray &value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char *name_;
  bool had_;
  QByteArray old_;
};
