/*
 * Shows the connection state as a coloured dot, a text and up to two links, and keeps it current
 * by polling the core every second. updateStatus() writes the answers into observables, and their
 * changes call rebuild(), the one place that decides what is seen. The service-stopped flag and
 * the status are shared with the rest of the window, so a change made elsewhere also redraws this
 * widget. Hooks supplied by the caller replace the default link actions.
 */
#include "desktop/pages/online_status_widget.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "log.h"
#include "models/native_model.h"
#include "utils/json_limits.h"

namespace {

QPushButton *linkButton(const QString &objectName, QWidget *parent) {
  auto *b = new QPushButton(parent);
  b->setObjectName(objectName);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  QFont f = b->font();
  f.setUnderline(true);
  f.setPointSize(14);
  b->setFont(f);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
  return b;
}

}  // namespace


OnlineStatusWidget::OnlineStatusWidget(cv::WindowContext &context, OnlineStatusHooks hooks, QWidget *parent)
    : QWidget(parent), context_(context), hooks_(std::move(hooks)), state_(StateGlobal::instance(context)) {
  serviceStopped_ = context.registry().find<cv::Observable<bool>>(stopServiceTag());
  // Without the home page (which registers the flag) the service counts as running.
  if (!serviceStopped_) serviceStopped_ = std::make_shared<cv::Observable<bool>>(false);
  // A failed read is logged and leaves incomingOnly_ at its initial value. It must be settled
  // before the layout is built, since the two modes arrange the widgets differently.
  try {
    incomingOnly_ = PlatformFFI::of(context).bind().isIncomingOnly();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("is_incoming_only failed: ") + errorText(e));
  }
  // Filled in only when the caller gave no hook. Starting the service means clearing the
  // stop-service option; errors can come from the call itself or later through its future, hence
  // two handlers.
  if (!hooks_.startService) {
    hooks_.startService = [this] {
      try {
        PlatformFFI::of(context_).bind().mainSetOption(QStringLiteral("stop-service"), QString()).onFailed(
            [](const QException &e) { cv::log(QStringLiteral("start service failed: ") + QString::fromUtf8(e.what())); });
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("start service failed: ") + errorText(e));
      }
    };
  }
  if (!hooks_.openServerGuide) {
    hooks_.openServerGuide = [] {
      const QUrl url(QStringLiteral("https://taveron.app/pricing"));
      if (!QDesktopServices::openUrl(url)) cv::log(QStringLiteral("cannot open the server guide"));
    };
  }

  dot_ = new QLabel(this);
  dot_->setObjectName(QStringLiteral("statusDot"));
  dot_->setFixedSize(8, 8);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("statusText"));
  text_->setTextFormat(Qt::PlainText);
  QFont f = text_->font();
  f.setPointSize(14);
  text_->setFont(f);
  startService_ = linkButton(QStringLiteral("startService"), this);
  startService_->setText(tr_(QStringLiteral("Start service")));
  connect(startService_, &QPushButton::clicked, this, [this] { hooks_.startService(); });
  guideComma_ = new QLabel(QStringLiteral(", "), this);
  guideComma_->setTextFormat(Qt::PlainText);
  guideComma_->setFont(f);
  serverGuide_ = linkButton(QStringLiteral("serverGuide"), this);
  serverGuide_->setText(tr_(QStringLiteral("setup_server_tip")));
  connect(serverGuide_, &QPushButton::clicked, this, [this] { hooks_.openServerGuide(); });

  auto *row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(14);
  row->addWidget(dot_);
  row->addSpacing(14);
  row->addWidget(text_);
  // In this mode the start link sits on its own line under the status, and the comma and guide
  // link are put in no layout; rebuild() keeps those two hidden.
  if (incomingOnly_) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 8, 0);
    auto *rowBox = new QWidget(this);
    rowBox->setFixedWidth(226);
    rowBox->setLayout(row);
    column->addWidget(rowBox);
    column->addSpacing(2);
    auto *linkRow = new QHBoxLayout;
    // The margin equals the row's leading gap plus the dot, 14 + 8 = 22, so the link starts at the
    // dot's right edge, while the text starts at 36.
    linkRow->setContentsMargins(22, 0, 0, 0);
    linkRow->addWidget(startService_);
    linkRow->addStretch();
    column->addLayout(linkRow);
  } else {
    setFixedHeight(42);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(row);
    // The gap belongs to the link, so it goes when the link is hidden.
    startService_->setStyleSheet(startService_->styleSheet() + QStringLiteral(" QPushButton { margin-left: 14px; }"));
    outer->addWidget(startService_);
    outer->addWidget(guideComma_);
    outer->addWidget(serverGuide_);
    outer->addStretch();
  }

  // Bound only after the child widgets exist, because rebuild() touches them all.
  serviceStopped_->bind(this, [this](bool) { rebuild(); });
  state_.svcStatus.bind(this, [this](SvcStatus) { rebuild(); });
  usingPublicServer_.bind(this, [this](bool) { rebuild(); });
  rebuild();

  pollTimer_.setInterval(1000);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { updateStatus(); });
  pollTimer_.start();
  // Makes the first poll as soon as the event loop runs, instead of after the timer's first full
  // second.
  QTimer::singleShot(0, this, [this] { updateStatus(); });
}

// A stopped service outranks the polled status: with the flag set and the status still ready, the
// text says the service is not running, the dot is orange, the start link shows and the guide is
// hidden.
void OnlineStatusWidget::rebuild() {
  if (hooks_.onStatusBuilt) hooks_.onStatusBuilt();
  const bool stopped = serviceStopped_->value();
  const SvcStatus status = state_.svcStatus.value();
  QRgb color = 0xFFF5853B;
  QString text;
  if (stopped) {
    text = QStringLiteral("Service is not running");
  } else if (status == SvcStatus::connecting) {
    text = QStringLiteral("connecting_status");
  } else if (status == SvcStatus::notReady) {
    color = 0xFFE04F5F;
    text = QStringLiteral("not_ready_status");
  } else {
    color = 0xFF32BEA6;
    text = QStringLiteral("Ready");
  }
  // QColor::name() leaves out the alpha byte, so 0xFF32BEA6 becomes #32bea6. A radius of 4 on the
  // 8 by 8 label makes a circle.
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(QColor(color).name()));
  dot_->setProperty("dotColor", QColor(color));
  text_->setText(tr_(text));
  startService_->setVisible(stopped);
  const bool guide = !incomingOnly_ && !stopped && status == SvcStatus::ready && usingPublicServer_();
  guideComma_->setVisible(guide);
  serverGuide_->setVisible(guide);
}

// One poll. The QPointer is checked after each await, because the widget can be destroyed while
// the coroutine is suspended and its members must not be touched then.
QCoro::Task<> OnlineStatusWidget::updateStatus() {
  QPointer<OnlineStatusWidget> self(this);
  try {
    CorvaneImpl &bind = PlatformFFI::of(context_).bind();
    const QString answer = co_await bind.mainGetConnectStatus();
    if (!self) co_return;
    // The shape is tested before get(), so a status_num sent as the string 1 ends the poll and
    // leaves the last status in place.
    const nlohmann::json status = parseBoundedJsonOrDiscarded(answer.toStdString());
    // A garbled answer ends this poll; the next one runs as usual.
    if (!status.is_object() || !status.contains("status_num") || !status["status_num"].is_number_integer())
      co_return;
    // Set before the second request, so the dot is updated even if that request is slow or fails.
    state_.svcStatus.set(svcStatusFromNum(status["status_num"].get<int>()));
    const bool usingPublic = co_await bind.mainIsUsingPublicServer();
    if (!self) co_return;
    usingPublicServer_.set(usingPublic);
    if (status.contains("video_conn_count") && status["video_conn_count"].is_number_integer())
      state_.videoConnCount.set(status["video_conn_count"].get<int>());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("connection status poll failed: ") + errorText(e));
  }
}

QString OnlineStatusWidget::statusText() const { return text_ ? text_->text() : QString(); }
// Asks isHidden() rather than isVisible(): the latter is also false while the window itself is not
// shown, whereas this reports what rebuild() chose.
bool OnlineStatusWidget::startServiceShown() const { return startService_ && !startService_->isHidden(); }
bool OnlineStatusWidget::serverGuideShown() const { return serverGuide_ && !serverGuide_->isHidden(); }
