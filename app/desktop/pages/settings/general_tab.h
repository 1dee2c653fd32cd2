// The General tab: the incoming-connection service, theme, language, hardware codec, audio input,
// recording with its folders, the Wayland card and the card "Other". Every control reads the
// core's stores when the tab is built and writes back at once; there is no Save button.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "desktop/pages/settings/setting_widgets.h"
#include "observable.h"

// What the tab asks of the desktop; tests replace these.
struct GeneralTabSeams {
  // The folder picker of "Change": the chosen folder, or the empty text when cancelled.
  std::function<QString(QWidget *parent, const QString &start)> pickFolder;
  // Opens a local folder (a file: address) in the system's file browser.
  std::function<bool(const QUrl &url)> openFolder;
};

class GeneralTab : public SettingsTabFrame {
  Q_OBJECT
 public:
  explicit GeneralTab(cv::WindowContext &ctx, QWidget *parent = nullptr);

  static GeneralTabSeams &seams();
  // Opens a recording folder only when it is an existing directory; false otherwise.
  static bool openRecordingFolder(const QString &path);

  // The flag that disables the service controls for a second after a request.
  const std::shared_ptr<cv::Observable<bool>> &serviceAction() const { return serviceAction_; }
  const std::shared_ptr<cv::Observable<bool>> &serviceStopped() const { return serviceStopped_; }
  // Tests shorten the second.
  int serviceActionMs = 1000;
  // Scrolls "Show on the minimized toolbar" into the middle of the view.
  void scrollToMinToolbar();

 protected:
  void build(QVBoxLayout *column) override;

 private:
  QWidget *serviceCard();
  QWidget *themeCard();
  QWidget *languageCard();
  QWidget *hwcodecCard();
  QWidget *audioCard();
  QWidget *recordingCard();
  QWidget *otherCard();
  QWidget *wallpaperRow();
  QWidget *relayDelayRow();
  void serviceRequest(bool start);

  std::shared_ptr<cv::Observable<bool>> serviceStopped_;
  std::shared_ptr<cv::Observable<bool>> serviceAction_;
};

// A holder whose content a builder makes again on rebuild().
class SettingsRebuildable : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsRebuildable(std::function<QWidget *()> builder, QWidget *parent = nullptr);
  void rebuild();
  // Replaces the content with `widget` (nullptr: empty).
  void setContent(QWidget *widget);
  QWidget *content() const { return content_; }

 private:
  std::function<QWidget *()> builder_;
  QPointer<QWidget> content_;
};

// Rebuilds every window, then opens the settings again on the tab that was shown.
void reloadAllWindowsKeepingSettings(cv::WindowContext &ctx);
