// The Printer tab: whether this computer's jobs can go to a controlling peer through the program's
// own virtual printer (and its installation), and what happens to jobs a peer sends here.
#pragma once

#include "desktop/pages/settings/setting_widgets.h"

class PrinterTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit PrinterTab(cv::WindowContext &ctx, QWidget *parent = nullptr);

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QWidget *outgoingCard();
  QWidget *installBlock(const QString &app);
  QWidget *incomingCard();
};
