// One top-level window's world: its registry, its state and its handle on the core.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include "instance_registry.h"

#include <QWidget>

namespace cv {

class WindowContext : public QObject {
  Q_OBJECT
 public:
  explicit WindowContext(int windowId = 0, QObject *parent = nullptr);
  ~WindowContext() override;

  int windowId() const { return windowId_; }
  void setWindowId(int id) { windowId_ = id; }

  InstanceRegistry &registry() { return registry_; }

  // Ties the context to its top-level widget so that every widget inside can find it.
  void attach(QWidget *topLevel);
  QWidget *window() const { return window_; }

  // The context of the window that holds `widget`, or nullptr.
  static WindowContext *of(const QWidget *widget);

  // Engine-wide one-instance rule: returns false when `typeName` was claimed before in this context.
  bool claimSingleton(const QString &typeName);

 signals:
  // Emitted first thing in the destructor, while the registry still holds everything.
  void aboutToBeDestroyed();

 private:
  int windowId_;
  InstanceRegistry registry_;
  QPointer<QWidget> window_;
  QSet<QString> singletons_;
};

}  // namespace cv
