// Two-factor authentication, its notification bot and the trusted devices, as the Security tab
// switches and lists them, and the plain confirmation those switches ask first.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

class OverlayDialogManager;
namespace cv {
class WindowContext;
}

// Switches two-factor authentication off (and forgets the trusted devices) when it is set up, else
// opens the set-up dialog with a new secret. `refresh` runs after either change.
void change2fa(cv::WindowContext &ctx, std::function<void()> refresh);
// Switches the bot off when one is set up, else asks for its token. `refresh` runs after a change.
void changeBot(cv::WindowContext &ctx, std::function<void()> refresh);
// Lists the trusted devices; the chosen ones can be deleted.
void manageTrustedDeviceDialog(cv::WindowContext &ctx);
// `text` with Cancel and OK; OK closes and runs `onConfirm`. Enter confirms, Escape cancels.
void CommonConfirmDialog(OverlayDialogManager &manager, const QString &text, std::function<void()> onConfirm);

// The QR code of `text` drawn black on white, one pixel a module with a four-module margin; a null
// image when the text does not fit in a QR code.
QImage qrCodeImage(const QString &text);

// Shows the QR code of a text, scaled to the widget without smoothing.
class QrCodeView : public QWidget {
  Q_OBJECT
 public:
  explicit QrCodeView(const QString &text, QWidget *parent = nullptr);
  const QImage &image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QImage image_;
};
