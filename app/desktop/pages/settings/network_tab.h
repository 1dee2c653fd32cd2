// The Network tab: the ID/relay server entry, the SOCKS5 or HTTP(S) proxy, WebSocket transport,
// the insecure-TLS fallback and the switch that turns UDP off. An installed program opens it
// locked, as the Security tab. Also the proxy dialog.
#pragma once

#include <QFuture>
#include <QPointer>
#include <QStyle>

#include "desktop/pages/settings/setting_widgets.h"

class NetworkTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit NetworkTab(cv::WindowContext &ctx, QWidget *parent = nullptr);

  bool locked() const { return locked_; }
  void unlock();
  // The Network card, disabled as a whole while locked; null when every entry is hidden.
  QWidget *card() const { return card_; }

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QWidget *switchRow(const QString &title, QStyle::StandardPixmap icon, const QString &key, const QString &tip);
  QWidget *disableUdpRow();
  void fillServerDependent(QWidget *holder);

  bool locked_;
  QPointer<QWidget> card_;
};

// The proxy dialog: loads the proxy setting and shows it over the window's dialogs; the future
// completes once the dialog is on screen (at once when the window cannot show dialogs). A stored
// password is never put into the dialog: left empty and untouched, the stored one is kept.
QFuture<void> changeSocks5Proxy(cv::WindowContext &ctx);
