/*
 * Shows whether the service is stopped, connecting, ready or not ready as a coloured dot with
 * text, plus a link to start the service or to a page about servers. A one-second timer runs
 * updateStatus(), which asks the core and writes the answers into observables; their bindings call
 * rebuild(), which derives the visible state from them. The stopped flag comes from an observable
 * shared through the registry, not from the poll. The labels must exist before the observables are
 * bound, because rebuild() touches them.
 */
#include "online_status_widget.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"

using nlohmann::json;

namespace {

const QColor kOrange(0xF5, 0x85, 0x3B);
const QColor kRed(0xE0, 0x4F, 0x5F);
const QColor kGreen(0x32, 0xBE, 0xA6);

// A core that throws here counts as not incoming-only, so the widget still builds with the
// one-line layout.
bool readIncomingOnly(cv::WindowContext &context) {
  try {
    return PlatformFFI::of(context).bind().isIncomingOnly();
  } catch (const std::exception &) {
    return false;
  }
}

QFont linkFont(QFont f) {
  f.setPointSize(14);
  f.setUnderline(true);
  return f;
}

}  // namespace

StatusLinkLabel::StatusLinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  // Translated text is shown literally, even if it contains something that looks like markup.
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

void StatusLinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  // A click counts on release and inside the label, so dragging off the link before letting go
  // cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

QString OnlineStatusWidget::pricingPageUrl() { return QStringLiteral("https://corvane.com/pricing"); }

OnlineStatusWidget::OnlineStatusWidget(cv::WindowContext &context, QWidget *parent, std::function<void()> onStatusBuilt,
                                       OnlineStatusShell shell)
    : QWidget(parent), context_(context), shell_(std::move(shell)), onStatusBuilt_(std::move(onStatusBuilt)) {
  serviceStopped_ = context_.registry().find<cv::Observable<bool>>(QStringLiteral("stop-service"));
  // Without a registered observable a private one holding false stands in, so the code below can
  // use serviceStopped_ without null checks.
  if (!serviceStopped_) serviceStopped_ = std::make_shared<cv::Observable<bool>>(false);
  incomingOnly_ = readIncomingOnly(context_);

  dot_ = new QLabel(this);
  dot_->setFixedSize(8, 8);
  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);
  QFont f = text_->font();
  f.setPointSize(14);
  text_->setFont(f);
  startService_ = new StatusLinkLabel(tr_(QStringLiteral("Start service")), this);
  startService_->setFont(linkFont(startService_->font()));
  // The comma is part of the link because the label follows the status text in the same row.
  serverGuide_ = new StatusLinkLabel(QStringLiteral(", ") + tr_(QStringLiteral("setup_server_tip")), this);
  serverGuide_->setFont(linkFont(serverGuide_->font()));

  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(14);
  row->addWidget(dot_);
  row->addSpacing(14);
  row->addWidget(text_);
  if (incomingOnly_) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(2);
    auto *box = new QWidget(this);
    box->setFixedWidth(226);
    box->setLayout(row);
    row->addStretch();
    column->addWidget(box);
    auto *linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(22, 0, 0, 0);
    linkRow->addWidget(startService_);
    linkRow->addStretch();
    column->addLayout(linkRow);
    // This label is in no layout here; rebuild() also tests incomingOnly_, so it stays hidden.
    serverGuide_->hide();
  } else {
    setFixedHeight(42);
    setLayout(row);
    row->addSpacing(14);
    row->addWidget(startService_);
    row->addWidget(serverGuide_);
    row->addStretch();
  }

  connect(startService_, &StatusLinkLabel::clicked, this, [this] {
    // A handler supplied by the shell replaces the default action entirely.
    if (shell_.startService) {
      shell_.startService();
      return;
    }
    // The call can fail at once by throwing or later through its future, so both paths log the
    // error.
    try {
      PlatformFFI::of(context_).bind().mainSetOption(QStringLiteral("stop-service"), QString()).onFailed([](const std::exception &e) {
        cv::log(QStringLiteral("start service failed: ") + errorText(e));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("start service failed: ") + errorText(e));
    }
  });
  connect(serverGuide_, &StatusLinkLabel::clicked, this, [this] {
    const QUrl url(pricingPageUrl());
    if (shell_.openUrl) shell_.openUrl(url);
    else QDesktopServices::openUrl(url);
  });

  serviceStopped_->bind(this, [this](bool) { rebuild(); });
  svcStatus.bind(this, [this](SvcStatus) { rebuild(); });
  usingPublicServer.bind(this, [this](bool) { rebuild(); });
  rebuild();

  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(1000);
  connect(pollTimer_, &QTimer::timeout, this, [this] { updateStatus(); });
  pollTimer_->start();
  // Runs the first poll as soon as the event loop is reached, instead of a full second later.
  QTimer::singleShot(0, this, [this] { updateStatus(); });
}

QCoro::Task<> OnlineStatusWidget::updateStatus() {
  // The widget can be destroyed while the coroutine is suspended, so after each co_await this
  // pointer is tested before a member is touched.
  QPointer<OnlineStatusWidget> self(this);
  try {
    CorvaneImpl &core = PlatformFFI::of(context_).bind();
    const QString text = co_await core.mainGetConnectStatus();
    if (!self) co_return;
    // With exceptions turned off, malformed JSON yields a discarded value that is not an object.
    // The poll then ends and the last known status stays.
    const json status = json::parse(text.toStdString(), nullptr, false);
    if (!status.is_object() || !status.contains("status_num") || !status.at("status_num").is_number_integer()) co_return;
    svcStatus.set(svcStatusFromNum(status.at("status_num").get<int>()));
    const bool publicServer = co_await core.mainIsUsingPublicServer();
    if (!self) co_return;
    usingPublicServer.set(publicServer);
    // The count is optional in the reply; if it is absent, the previous value is kept.
    if (status.contains("video_conn_count") && status.at("video_conn_count").is_number_integer())
      videoConnCount.set(status.at("video_conn_count").get<int>());
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("status poll failed: ") + errorText(e));
  }
}

QString OnlineStatusWidget::statusText() const { return text_->text(); }
// isHidden() reports the label's own flag, so the answer is right even while the parent window is
// not on screen, when isVisible() would be false.
bool OnlineStatusWidget::startServiceShown() const { return !startService_->isHidden(); }
bool OnlineStatusWidget::serverGuideShown() const { return !serverGuide_->isHidden(); }

void OnlineStatusWidget::rebuild() {
  // The callback runs on every rebuild, before the labels are updated, so during it statusText()
  // still returns the previous text.
  if (onStatusBuilt_) onStatusBuilt_();
  QColor color;
  QString text;
  // The order sets the priority: a stopped service hides whatever status was polled last, and a
  // status other than connecting or ready ends in the red case.
  if (serviceStopped_->value()) {
    color = kOrange;
    text = QStringLiteral("Service is not running");
  } else if (svcStatus() == SvcStatus::connecting) {
    color = kOrange;
    text = QStringLiteral("connecting_status");
  } else if (svcStatus() == SvcStatus::ready) {
    color = kGreen;
    text = QStringLiteral("Ready");
  } else {
    color = kRed;
    text = QStringLiteral("not_ready_status");
  }
  // A radius of 4 on the 8 x 8 label makes it a circle.
  dot_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;").arg(color.name()));
  text_->setText(tr_(text));
  startService_->setVisible(serviceStopped_->value());
  // The two links exclude each other: the start link needs a stopped service, the guide a running
  // one that is ready and uses the public server.
  serverGuide_->setVisible(!incomingOnly_ && !serviceStopped_->value() && svcStatus() == SvcStatus::ready &&
                           usingPublicServer());
}
