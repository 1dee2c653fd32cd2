/*
 * Runs one update at a time from a release page to the install request. handleUpdate checks the
 * address, gets the file name, shows the progress dialog and registers the event handler before
 * asking for the download. The event brings the id that starts the poll, and the poll ends in the
 * error dialog or the update prompt. `generation_` marks the run, so waiting work from an earlier
 * one stops by itself. Callbacks and the poll hold a QPointer to the controller, since they may
 * outlive it.
 */
#include "update_download_controller.h"

#include <QCoroFuture>
#include <QUrl>

#include "common/core_helpers.h"
#include "common/launch_url.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

#ifndef CORVANE_RELEASE_HOST
// Must be a bare host name: it is compared with QUrl::host(), which carries neither scheme nor
// port.
#define CORVANE_RELEASE_HOST "corvane.com"
#endif

namespace {

// Serves as the event name, the handler's name and the key of the request, so the three must stay
// equal.
const QString kDownloadEvent = QStringLiteral("download-new-version");
constexpr int kMaxDataFailures = 3;
constexpr int kCancelChecks = 10;

// Compares the literal text, so "localhost" and the IPv6 loopback don't count.
bool isLoopbackHost(const QUrl &url) { return url.host() == QStringLiteral("127.0.0.1"); }

}  // namespace

QString defaultReleaseHost() { return QStringLiteral(CORVANE_RELEASE_HOST); }

// Strict parsing refuses a malformed address instead of repairing it, and an address with a user
// part is refused on any host. The host must match in full, so a subdomain of the release host
// fails. With an empty `releaseHost` only the loopback address passes.
bool releasePageAllowed(const QString &text, const QString &releaseHost) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
  const QString scheme = url.scheme();
  if (isLoopbackHost(url)) return scheme == QStringLiteral("http") || scheme == QStringLiteral("https");
  return scheme == QStringLiteral("https") && !releaseHost.isEmpty() &&
         url.host().compare(releaseHost, Qt::CaseInsensitive) == 0;
}

std::optional<QString> downloadBaseOf(const QString &releasePageUrl) {
  // Only the segment right before the version: "tag" elsewhere in the address (a host, a project
  // called "tagger") stays as it is.
  const int lastSlash = releasePageUrl.lastIndexOf(QLatin1Char('/'));
  // An address ending in a slash has no version after it and gives nothing.
  if (lastSlash <= 0 || lastSlash + 1 >= releasePageUrl.size()) return std::nullopt;
  const QString head = releasePageUrl.left(lastSlash);
  if (!head.endsWith(QStringLiteral("/tag"))) return std::nullopt;
  // The 4 is the length of "/tag", and the tail keeps its slash: ".../releases/tag/1.2.3" becomes
  // ".../releases/download/1.2.3".
  return head.left(head.size() - 4) + QStringLiteral("/download") + releasePageUrl.mid(lastSlash);
}

// Separates a download that failed (`error`) from an answer that couldn't be read (`failure`),
// because updateDownloadData ends the run on the first but tolerates a few of the second.
DownloadData parseDownloadData(const QString &answer) {
  DownloadData out;
  if (answer.startsWith(QStringLiteral("error:"))) {
    out.error = answer.mid(6);
    if (out.error.isEmpty()) out.error = QStringLiteral("error");
    return out;
  }
  const nlohmann::json data = parseBoundedJsonOrDiscarded(answer.toStdString());
  if (data.is_discarded() || !data.is_object()) {
    out.failure = QStringLiteral("not a JSON object");
    return out;
  }
  // A missing or negative total isn't a failure; it stays unset and the poll goes on without it.
  // The downloaded count below is required.
  if (const auto it = data.find("total_size"); it != data.end() && it->is_number_integer()) {
    const qint64 v = it->get<qint64>();
    if (v >= 0) out.totalSize = v;
  }
  const auto down = data.find("downloaded_size");
  if (down == data.end() || !down->is_number_integer() || down->get<qint64>() < 0) {
    out.failure = QStringLiteral("downloaded_size is not a count");
    return out;
  }
  out.downloadedSize = down->get<qint64>();
  if (const auto it = data.find("error"); it != data.end() && !it->is_null()) {
    out.error = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    if (out.error.isEmpty()) out.error = QStringLiteral("error");
  }
  return out;
}

UpdateDownloadController::UpdateDownloadController(cv::WindowContext &ctx, std::shared_ptr<UpdateDownloadView> view,
                                                   QObject *parent)
    : QObject(parent), ctx_(ctx), view_(std::move(view)) {}

UpdateDownloadController::~UpdateDownloadController() { dispose(); }

void UpdateDownloadController::handleUpdate(const QString &releasePageUrl) {
  // Drops the handler of an earlier run, while the new generation stops its poll. Clearing the id
  // matters too: cancel takes an empty id to mean that none has come yet.
  dispose();
  ++generation_;
  cancelled_ = false;
  releasePageUrl_ = releasePageUrl;
  downloadUrl_.clear();
  downloadId_.clear();
  totalSize_.reset();
  downloadedSize_ = 0;
  dataFailCount_ = 0;
  // Downloaded code is run: it comes only from the release host over https (or a local test
  // server), and from a release page whose version segment we can place.
  const std::optional<QString> base = downloadBaseOf(releasePageUrl);
  if (!base || !releasePageAllowed(releasePageUrl, releaseHost)) {
    cv::log(QStringLiteral("Download new version error: the release page is not on the release host"));
    view_->showFileNameError(QStringLiteral("Invalid download address"), releasePageUrl);
    return;
  }
  const QString version = base->mid(base->lastIndexOf(QLatin1Char('/')) + 1);
  QString fileName;
  try {
    fileName = PlatformFFI::of(ctx_).bind().mainGetCommonSync(QStringLiteral("download-file-") + version);
  } catch (const std::exception &e) {
    // Given the same prefix as the core's own errors, so one branch below handles both.
    fileName = QStringLiteral("error:") + errorText(e);
  }
  if (fileName.startsWith(QStringLiteral("error:"))) {
    view_->showFileNameError(fileName.mid(6), releasePageUrl);
    return;
  }
  downloadUrl_ = *base + QLatin1Char('/') + fileName;
  // The dialog belongs to the view, which the controller does not own: its Cancel may come after
  // the controller is gone, and then only closes the dialog.
  QPointer<UpdateDownloadController> self(this);
  // Weak because the view may store this callback, and a shared pointer inside it would then keep
  // the view alive through itself.
  std::weak_ptr<UpdateDownloadView> view = view_;
  view_->showProgress([self, view] {
    if (self)
      spawnLogged(self->cancel(), QStringLiteral("cancel download"));
    else if (auto shown = view.lock())
      shown->closeProgress();
  });
  view_->setProgress(std::nullopt, 0);

  // The progress view's start: the event handler, then the request.
  const quint64 generation = generation_;
  // Registered before the request goes out, so the core's answer can't arrive without a handler.
  // The captured generation lets a late event from an earlier run be recognised.
  handlerRegistered_ = PlatformFFI::of(ctx_).registerEventHandler(
      kDownloadEvent, kDownloadEvent,
      [self, generation](nlohmann::json event) -> QCoro::Task<> {
        if (self) co_await self->handleDownloadNewVersion(std::move(event), generation);
      },
      true);
  try {
    forgetLogged(PlatformFFI::of(ctx_).bind().mainSetCommon(kDownloadEvent, downloadUrl_),
                 QStringLiteral("main_set_common"));
  } catch (const std::exception &e) {
    onError(errorText(e));
  }
}

// An event with an id means the download has begun; one without is treated as an error. A numeric
// id is kept as its JSON text, so 7 becomes "7".
QCoro::Task<> UpdateDownloadController::handleDownloadNewVersion(nlohmann::json event, quint64 generation) {
  if (generation != generation_) co_return;
  if (const auto id = event.find("id"); id != event.end() && !id->is_null()) {
    downloadId_ = id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString::fromStdString(id->dump());
    if (cancelled_) {
      // Cancel came first: the download it meant is this one.
      forgetLogged(PlatformFFI::of(ctx_).bind().mainSetCommon(QStringLiteral("cancel-downloader"), downloadId_),
                   QStringLiteral("main_set_common"));
      co_return;
    }
    // Must be true before the loop starts, because the loop ends when it finds the flag cleared.
    polling_ = true;
    spawnLogged(pollLoop(generation_), QStringLiteral("download poll"));
    co_return;
  }
  // After a cancel an error is of no interest, so no dialog is opened for it.
  if (cancelled_) co_return;
  const auto error = event.find("error");
  onError(error != event.end() && error->is_string() ? QString::fromStdString(error->get<std::string>())
                                                     : QString::fromStdString(event.dump()));
}

QCoro::Task<> UpdateDownloadController::pollLoop(quint64 generation) {
  QPointer<UpdateDownloadController> self(this);
  while (true) {
    if (!co_await cv::sleepFor(pollIntervalMs)) co_return;
    // During the sleep the controller may have gone, the poll been stopped or another run begun;
    // the first test must come first, as the others read members.
    if (!self || !self->polling_ || self->generation_ != generation) co_return;
    if (!self->updateDownloadData()) co_return;
  }
}

bool UpdateDownloadController::updateDownloadData() {
  QString answer;
  try {
    answer = PlatformFFI::of(ctx_).bind().mainGetCommonSync(QStringLiteral("download-data-") + downloadId_);
  } catch (const std::exception &e) {
    answer = QStringLiteral("error:") + errorText(e);
  }
  const DownloadData data = parseDownloadData(answer);
  QString error = data.error;
  if (!data.failure.isEmpty()) {
    ++dataFailCount_;
    cv::log(QStringLiteral("Failed to get download data ") + downloadUrl_ + QStringLiteral(", error ") + data.failure);
    // Three unreadable answers are tolerated and the fourth ends the run. The count is reset by
    // handleUpdate alone, so good answers in between don't clear it.
    if (dataFailCount_ > kMaxDataFailures) error = data.failure;
  } else {
    // A total once known is kept when a later answer leaves it out.
    if (data.totalSize) totalSize_ = data.totalSize;
    downloadedSize_ = data.downloadedSize.value_or(downloadedSize_);
  }
  if (!error.isEmpty()) {
    onError(error);
    return false;
  }
  // Completion needs a known total; without one the poll continues however much has arrived.
  if (totalSize_ && downloadedSize_ >= *totalSize_) {
    cancelQueryTimer();
    forgetLogged(PlatformFFI::of(ctx_).bind().mainSetCommon(QStringLiteral("remove-downloader"), downloadId_),
                 QStringLiteral("main_set_common"));
    // A total of 0 also meets the test above, as 0 >= 0, and would otherwise lead to the install
    // prompt.
    if (*totalSize_ == 0) {
      onError(QStringLiteral("The download file size is 0."));
    } else {
      view_->setProgress(totalSize_, downloadedSize_);
      updateMsgBox();
    }
    return false;
  }
  view_->setProgress(totalSize_, downloadedSize_);
  return true;
}

// `cancelled_` is set before the first wait, so an event arriving meanwhile sees it. The
// generation is left unchanged on purpose: the handler would otherwise ignore the late id and that
// download would run on.
QCoro::Task<> UpdateDownloadController::cancel() {
  cancelQueryTimer();
  cancelled_ = true;
  const QString id = downloadId_;
  QPointer<UpdateDownloadController> self(this);
  // An empty id means the core has not answered yet; the event handler cancels the id it brings.
  co_await PlatformFFI::of(ctx_).bind().mainSetCommon(QStringLiteral("cancel-downloader"), id);
  // Waits for the core to forget the download, at the default interval ten sleeps or about 3
  // seconds plus the calls. The dialog then closes whether or not it was forgotten.
  for (int i = 0; i < kCancelChecks; ++i) {
    if (!self) co_return;
    if (!co_await cv::sleepFor(self->cancelCheckMs)) co_return;
    if (!self) co_return;
    const QString answer =
        co_await PlatformFFI::of(self->ctx_).bind().mainGetCommon(QStringLiteral("download-data-") + id);
    if (answer == QStringLiteral("error:Downloader not found")) break;
  }
  if (!self) co_return;
  self->view_->closeProgress();
  // The handler stays until the id has come and been cancelled; nothing else reads it.
}

// The error text goes to the log only; the view gets just the two actions. Opening the page needs
// no controller, while a retry starts over through handleUpdate, which resets the run.
void UpdateDownloadController::onError(const QString &error) {
  cancelQueryTimer();
  ++generation_;
  cv::log(QStringLiteral("Download") + QStringLiteral(" new version error: ") + error);
  dispose();
  const QString page = releasePageUrl_;
  QPointer<UpdateDownloadController> self(this);
  view_->showError([page] { launchUrl(page); },
                   [self, page] {
                     if (self) self->handleUpdate(page);
                   });
}

// The run is closed before the prompt appears, so no late event can disturb it. The address is
// copied, so OK installs this download even if `downloadUrl_` has changed since.
void UpdateDownloadController::updateMsgBox() {
  ++generation_;
  dispose();
  QPointer<UpdateDownloadController> self(this);
  const QString url = downloadUrl_;
  view_->showUpdatePrompt(updatePromptSeconds, [self, url] {
    if (!self) return;
    cv::log(QStringLiteral("Downloaded, update to new version now"));
    forgetLogged(PlatformFFI::of(self->ctx_).bind().mainSetCommon(QStringLiteral("update-me"), url),
                 QStringLiteral("main_set_common"));
  });
}

// There is no timer to stop: the loop sees the cleared flag after its current sleep and ends.
void UpdateDownloadController::cancelQueryTimer() { polling_ = false; }

// May be called repeatedly: the flag lets only the first call unregister. Exceptions are swallowed
// because the destructor also comes through here, and one leaving it would end the program.
void UpdateDownloadController::dispose() {
  cancelQueryTimer();
  if (handlerRegistered_) {
    handlerRegistered_ = false;
    try {
      PlatformFFI::of(ctx_).unregisterEventHandler(kDownloadEvent, kDownloadEvent);
    } catch (const std::exception &) {
    }
  }
}
