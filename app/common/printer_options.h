// The local options of incoming print jobs: the default action, the chosen printer and the local
// printer names. Read by the print-job dialog and the settings' Printer tab.
#pragma once

#include <QString>
#include <QStringList>

namespace cv {
class WindowContext;
}

struct PrinterOptions {
  QString action;  // "dismiss", empty (the default printer) or "selected"; anything else reads as empty
  QStringList printerNames;
  QString printerName;

  // When the chosen printer is no longer installed while the action is "selected", an empty action
  // and the first printer (empty when there is none) are stored and used instead.
  static PrinterOptions load(cv::WindowContext &ctx);
};
