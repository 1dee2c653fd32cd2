// Typed message boxes: the type text chooses the icon, its colour and the buttons.
#pragma once

#include <QColor>
#include <QFuture>
#include <QVariant>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

class OverlayDialogManager;
class QWidget;
namespace cv {
class WindowContext;
}

enum class MsgBoxIcon { none, info, admin, hourglass, check, cancel };

// What a type text gives a message box.
struct MsgBoxStyle {
  bool insecureConnection = false;  // the special Continue / Disconnect box
  MsgBoxIcon icon = MsgBoxIcon::none;
  QRgb iconColor = 0xFF2C8CFF;
  bool hasOk = true;
  bool hasCancel = true;
  bool hasClose = false;
  bool okClosesTab = true;  // without "custom", OK also closes the session's tab
  bool operator==(const MsgBoxStyle &o) const = default;
};
MsgBoxStyle msgBoxStyle(const QString &type);

// The icon drawn `size` pixels large in the colour.
QPixmap msgBoxIconPixmap(MsgBoxIcon icon, const QColor &color, int size = 50);
QString msgBoxIconName(MsgBoxIcon icon);

// The tag of a message box: session id, type, title, text and link joined by "-".
QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                  const QString &link);

struct MsgBoxOptions {
  std::function<void()> onSubmit;
  std::function<void(OverlayDialogManager &, const QUuid &, bool forceRelay)> reconnect;
  std::optional<int> reconnectTimeout;  // seconds
  std::optional<int> submitTimeout;     // seconds
  // Tests shorten the count-down buttons' second.
  int countDownTickMs = 1000;
};

// Closes every dialog of the manager, then shows the box; returns the future of its result.
QFuture<QVariant> msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options = {});

// The body of a message box: the type's icon, the translated title and the translated message.
QWidget *msgboxContent(cv::WindowContext &ctx, const QString &type, const QString &title, const QString &text);

// A dialog with the translated title, the caller's content and buttons; Escape closes it.
void msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, QWidget *content,
                  QList<QWidget *> buttons);

// Opens an address found in a message: a trailing run of . , ; ! ? is not part of it.
QString trimLinkPunctuation(const QString &link);
