// The local keyboard's layout type ("ISO" or "Not ISO"), which the core needs when this program
// controls a Mac peer: asked for at the first image of such a session when none is stored, and
// changeable from the keyboard menu.
#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "observable.h"

class OverlayDialogManager;
namespace cv {
class WindowContext;
}

// The window's last known type ("" until read; "ISO" and "Not ISO" are the valid values).
struct KBLayoutType : cv::Observable<QString> {
  static KBLayoutType &of(cv::WindowContext &ctx);
  static bool isValid(const QString &type);
};

// The platform this program runs on, as the core names platforms.
QString localPlatformName();
// The local platform when the peer is a "Mac OS" peer, otherwise "" (no choice needed).
QString getLocalPlatformForKBLayoutType(const QString &peerPlatform);

// Reads the stored type and opens the chooser when it is not valid (a Mac peer only).
void showKBLayoutTypeChooserIfNeeded(cv::WindowContext &ctx, const QString &peerPlatform, OverlayDialogManager &dialogs);
// Opens the chooser (titled with the local platform) and returns at once.
QFuture<QVariant> showKBLayoutTypeChooser(cv::WindowContext &ctx, const QString &localPlatform,
                                          OverlayDialogManager &dialogs);

// Stores a type and reads it back into KBLayoutType; answers whether the core kept it.
QFuture<bool> storeKBLayoutType(cv::WindowContext &ctx, const QString &type);

// The two layouts side by side, each a picture and a radio; choosing stores the type.
class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT
 public:
  KBLayoutTypeChooser(cv::WindowContext &ctx, std::function<QFuture<bool>(const QString &)> store,
                      QWidget *parent = nullptr);
  void choose(const QString &type);

 private:
  void refresh();
  cv::WindowContext &ctx_;
  std::function<QFuture<bool>(const QString &)> store_;
};
