// Named hooks that may consume the platform's back request. Desktop platforms never send one, so
// the hooks only matter where a back request exists; open dialogs still register theirs by name.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>

namespace cv {

class WindowContext;

class BackHooks {
 public:
  // The window's hooks, created on first use.
  static BackHooks &of(WindowContext &ctx);

  // A hook returns true when it consumed the request.
  using Hook = std::function<bool()>;
  void add(const QString &name, Hook hook);
  // Removes every hook registered under the name.
  void remove(const QString &name);
  bool contains(const QString &name) const;
  // Runs the hooks, newest first, until one consumes the request; returns whether one did.
  bool dispatch();

 private:
  QList<QPair<QString, Hook>> hooks_;
};

}  // namespace cv
