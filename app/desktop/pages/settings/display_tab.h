// The Display tab: the defaults every new remote session starts with (view and scroll style with
// the edge thickness, image quality with the custom quality, codec, trackpad speed and the on/off
// defaults) and the privacy-mode implementation of the controlled side. Built anew whenever it is
// shown; every choice writes, waits and rebuilds.
#pragma once

#include "desktop/pages/settings/setting_widgets.h"

class DisplayTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit DisplayTab(cv::WindowContext &ctx, QWidget *parent = nullptr);

  // The hardware codecs a decoder report adds, in order; a report that does not read is logged
  // and keeps those added before the failure.
  static QStringList hardwareCodecs(const QString &report, QString *error = nullptr);
  // The (key, label) pairs of a privacy-mode report; nothing for a report that does not read.
  static QList<std::pair<QString, QString>> privacyModeImpls(const QString &report, QString *error = nullptr);

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QWidget *radioCard(const QString &title, const QString &key, const QList<std::pair<QString, QString>> &radios,
                     QWidget *below = nullptr);
  QWidget *scrollStyle();
  QWidget *imageQuality();
  QWidget *codec();
  QWidget *trackpadSpeed();
  QWidget *privacyModeImpl();
  QWidget *other();
  void writeDefault(const QString &key, const QString &value, bool rebuild = true);
  QString defaultOf(const QString &key);
};
