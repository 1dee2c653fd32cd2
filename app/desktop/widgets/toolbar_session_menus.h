// The toolbar's small items: pin, mobile actions, the Chat menu, the voice-call button or menu,
// recording and close. Each follows its own state and shows or hides itself.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class FFI;
class QWidget;
class ToolbarState;

namespace cv {
class WindowContext;
}

// The voice-call microphones of the controlling side, through the core.
struct AudioInputSource {
  struct Devices {
    QStringList names;
    QString current;
  };
  static QCoro::Task<Devices> devices(cv::WindowContext &ctx);
  static QCoro::Task<> choose(cv::WindowContext &ctx, QString name);
};

// A device name as a menu label: plain text (no mnemonic), cut with an ellipsis at `maxWidth` px.
QString plainMenuLabel(const QString &text, int maxWidth = 250);

namespace ToolbarMenus {
QWidget *pinMenu(cv::WindowContext &ctx, ToolbarState &state);
// Null unless the peer is an Android device.
QWidget *mobileActionMenu(cv::WindowContext &ctx, const std::shared_ptr<FFI> &ffi);
QWidget *chatMenu(cv::WindowContext &ctx, const QString &peerId, const std::shared_ptr<FFI> &ffi);
QWidget *voiceCallMenu(cv::WindowContext &ctx, const std::shared_ptr<FFI> &ffi);
QWidget *recordMenu(cv::WindowContext &ctx, const std::shared_ptr<FFI> &ffi);
// `closeCancelled` asks the end-of-connection note; true keeps the session.
QWidget *closeMenu(cv::WindowContext &ctx, const QString &peerId, const std::shared_ptr<FFI> &ffi,
                   std::function<QCoro::Task<bool>()> closeCancelled);
}  // namespace ToolbarMenus
