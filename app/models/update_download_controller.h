// The in-app update: turns a release page address into the installer's address, has the core
// download it (the core checks its signature before it reports it complete), follows the download
// with a 300 ms poll, and, once complete, asks the user (the prompt presses itself after a count-
// down) before it has the core install the file. Failures end in an error dialog that offers the
// release page, a retry or closing.
//
// The controller knows no widget: it shows its dialogs through UpdateDownloadView, which the main
// window fills with overlay dialogs and a test with a recording fake.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>

namespace cv {
class WindowContext;
}

// The dialogs of the update. Every call replaces what the view showed before, except setProgress.
class UpdateDownloadView {
 public:
  virtual ~UpdateDownloadView() = default;
  // The installer's name could not be had: the box "Error" with the core's text, "JumpLink" to
  // the release page and "Close".
  virtual void showFileNameError(const QString &text, const QString &releasePageUrl) = 0;
  // The download dialog "Downloading {<app>}" with a progress bar and Cancel.
  virtual void showProgress(std::function<void()> onCancel) = 0;
  // The bar: empty while the total is unknown, full for a total of 0, else downloaded / total.
  virtual void setProgress(std::optional<qint64> total, qint64 downloaded) = 0;
  // Closes the download dialog (Cancel has finished).
  virtual void closeProgress() = 0;
  // The error dialog with "Download", "Retry" and "Close"; the last closes it by itself.
  virtual void showError(std::function<void()> onDownload, std::function<void()> onRetry) = 0;
  // The update prompt; OK counts down from `seconds` and presses itself.
  virtual void showUpdatePrompt(int seconds, std::function<void()> onOk) = 0;
};

// The release host of this build (https only); http is taken only from 127.0.0.1.
QString defaultReleaseHost();
// Whether a release page address may start a download: https on the release host, or http or
// https on 127.0.0.1.
bool releasePageAllowed(const QString &url, const QString &releaseHost);
// The download base of a release page: the "/tag/" segment just before the version becomes
// "/download/" (nothing else changes); nothing when there is no such segment.
std::optional<QString> downloadBaseOf(const QString &releasePageUrl);

// One answer of the core to "download-data-<id>".
struct DownloadData {
  QString error;    // not empty: the download failed with this text
  QString failure;  // not empty: the answer could not be read (not JSON, downloaded_size no integer)
  std::optional<qint64> totalSize;       // when the answer gave an integer
  std::optional<qint64> downloadedSize;  // likewise
};
DownloadData parseDownloadData(const QString &answer);

class UpdateDownloadController : public QObject {
  Q_OBJECT
 public:
  UpdateDownloadController(cv::WindowContext &ctx, std::shared_ptr<UpdateDownloadView> view,
                           QObject *parent = nullptr);
  ~UpdateDownloadController() override;

  // Starts the flow for a release page (the update card's "Update", the error dialog's "Retry").
  void handleUpdate(const QString &releasePageUrl);

  // The view's Cancel: stops the poll, cancels the download (also one whose id comes later) and
  // closes the dialog after at most ten checks.
  QCoro::Task<> cancel();

  QString downloadUrl() const { return downloadUrl_; }
  QString downloadId() const { return downloadId_; }
  bool polling() const { return polling_; }
  int dataFailCount() const { return dataFailCount_; }

  // Tunables; tests shorten them.
  QString releaseHost = defaultReleaseHost();
  int pollIntervalMs = 300;
  int cancelCheckMs = 300;
  int updatePromptSeconds = 5;

 private:
  QCoro::Task<> handleDownloadNewVersion(nlohmann::json event, quint64 generation);
  QCoro::Task<> pollLoop(quint64 generation);
  // One poll; false when the poll ends.
  bool updateDownloadData();
  void onError(const QString &error);
  void updateMsgBox();
  void cancelQueryTimer();
  void dispose();

  cv::WindowContext &ctx_;
  std::shared_ptr<UpdateDownloadView> view_;
  QString releasePageUrl_;
  QString downloadUrl_;
  QString downloadId_;
  // Bumped by every start, cancel and end, so that a late event or poll of an earlier run does nothing.
  quint64 generation_ = 0;
  bool polling_ = false;
  bool cancelled_ = false;  // Cancel came before the core's id: that id is cancelled when it comes
  bool handlerRegistered_ = false;
  std::optional<qint64> totalSize_;
  qint64 downloadedSize_ = 0;
  int dataFailCount_ = 0;
};
