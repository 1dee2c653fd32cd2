/*
 * Builds small widget trees for other screens and hands each root to the caller's parent widget.
 * The banner, the network-error panel and the badges read the caller's observables once while
 * being built and again on each change, with the built widget as the context of the binding. The
 * preset-password warning and the web avatar start with a placeholder and replace or fill it when
 * an asynchronous answer arrives; a separate wait finds the warning's placeholder by its object
 * name. The mobile bar differs in that its position and its factory live in the window's registry,
 * so they outlast a single bar.
 */
#include "common/widgets/shared_views.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPromise>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <qcoro/qcorofuture.h>

#include "common/launch_url.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "net_access.h"

namespace {

// Plain text keeps QLabel from guessing the format: an error message or a translation that
// contains markup is shown as written, not rendered.
QLabel *plain(const QString &text, QWidget *parent = nullptr) {
  auto *l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// A failed read is logged and gives an empty text, which equals neither "Y" nor "N". Callers
// compare with one exact value, so after a failure loadPowered still shows its line, while the
// preset-password warning stays hidden.
QString buildinOption(cv::WindowContext &context, const QString &key) {
  try {
    return PlatformFFI::of(context).bind().mainGetBuildinOption(key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
    return QString();
  }
}

// A picture drawn size × size, covering the square, with rounded corners.
class AvatarView : public QWidget {
 public:
  // The size is fixed here, so paintEvent and the web avatar's decoding can take the widget's own
  // width as the drawn size.
  AvatarView(int size, double radius, QWidget *parent) : QWidget(parent), radius_(radius) {
    setObjectName(QStringLiteral("cvAvatar"));
    setFixedSize(size, size);
  }
  void setPicture(const QPixmap &p) {
    picture_ = p;
    update();
  }
  bool hasPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent *) override {
    // Nothing is painted until a picture is set, so a web avatar holds its place as an empty
    // square while it loads.
    if (picture_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.setClipPath(clip);
    // Scaling by expanding makes the shorter side fit and lets the longer one overhang; the
    // negative offset below centres it and the clip cuts the rest. In a 40 × 40 view a 120 × 60
    // picture becomes 80 × 40 and is drawn at x = (40 - 80) / 2 = -20, y = 0.
    const QPixmap scaled = picture_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
  }

 private:
  QPixmap picture_;
  double radius_;
};

// The fallback in place of a picture that is not there; an empty box without one.
void showFallback(QWidget *holder, const std::function<QWidget *()> &fallback) {
  QLayout *lay = holder->layout();
  // takeAt gives up the layout item without deleting it or its widget, so both are deleted here.
  while (QLayoutItem *old = lay->takeAt(0)) {
    delete old->widget();
    delete old;
  }
  // A missing factory and a factory that returns nullptr both leave the holder empty. Adding the
  // widget to the layout makes the holder its owner.
  if (QWidget *w = fallback ? fallback() : nullptr) {
    // A name that the fallback has set for itself is kept; only a nameless one gets the default.
    w->setObjectName(w->objectName().isEmpty() ? QStringLiteral("cvAvatarFallback") : w->objectName());
    lay->addWidget(w);
  }
}

}  // namespace

// ---- Error banner and network-error panel ----

QWidget *buildErrorBanner(cv::WindowContext &context, std::function<void()> onClose,
                          std::shared_ptr<cv::Observable<QString>> error,
                          std::shared_ptr<cv::Observable<bool>> loading, QWidget *parent) {
  auto *outer = new QWidget(parent);
  outer->setObjectName(QStringLiteral("cvErrorBanner"));
  auto *outerLay = new QVBoxLayout(outer);
  outerLay->setContentsMargins(0, 0, 0, 14);
  auto *bar = new QFrame(outer);
  bar->setObjectName(QStringLiteral("cvErrorBannerBar"));
  // A child widget does not fill its background by itself; without this the palette colour set
  // below would not show.
  bar->setAutoFillBackground(true);
  QPalette pal = bar->palette();
  pal.setColor(QPalette::Window, MyTheme::color(parent ? parent : outer).errorBannerBackground);
  bar->setPalette(pal);
  auto *row = new QHBoxLayout(bar);
  // This stretch and the one after the close button share the spare width, which keeps the icon,
  // text and button together in the middle.
  row->addStretch();
  auto *icon = new QLabel(bar);
  icon->setFixedSize(16, 16);
  row->addWidget(icon);
  auto *text = plain(QString(), bar);
  text->setObjectName(QStringLiteral("cvErrorBannerText"));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long message wraps inside the banner instead of widening the window that holds it.
  text->setWordWrap(true);
  // An explicit minimum replaces the label's own size hint, so the layout may squeeze the text and
  // let it wrap. It has to be above 0, because Qt's layouts take 0 as "not set".
  text->setMinimumWidth(1);
  QPalette tp = text->palette();
  tp.setColor(QPalette::WindowText, QColor::fromRgba(0xFFF95151));
  text->setPalette(tp);
  row->addWidget(text);
  auto *close = new QToolButton(bar);
  close->setObjectName(QStringLiteral("cvErrorBannerClose"));
  close->setAutoRaise(true);
  // Closing only runs the callback. The banner itself goes away when the callback changes the
  // observables, for example by emptying the error text.
  QObject::connect(close, &QToolButton::clicked, outer, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  row->addWidget(close);
  row->addStretch();
  outerLay->addWidget(bar);

  cv::WindowContext *ctx = &context;
  // The style's icons are looked up when the banner first shows: most banners never do, and the
  // first look-up in the desktop's icon theme reads its whole index, on the way to a window's
  // first frame.
  auto iconsSet = std::make_shared<bool>(false);
  // The lambda is copied into both bindings, so the icon flag is a shared pointer: a plain bool
  // would be separate in each copy and the icons could be set twice. Capturing the observables
  // keeps them alive as long as the bindings.
  auto refresh = [outer, text, icon, close, iconsSet, error, loading, ctx] {
    const QString message = error ? error->value() : QString();
    // Loading wins over an error: an old message stays hidden during a reload and comes back if
    // the text is still there when loading ends. A missing `loading` counts as not loading, a
    // missing `error` as no message.
    const bool shown = !(loading && loading->value()) && !message.isEmpty();
    if (shown && !*iconsSet) {
      *iconsSet = true;
      icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
      close->setIcon(QApplication::style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    }
    const QString shownText = shown ? translate(*ctx, message) : QString();
    text->setText(shownText);
    text->setToolTip(shownText);
    outer->setVisible(shown);
  };
  if (error) error->bind(outer, [refresh](const QString &) { refresh(); });
  if (loading) loading->bind(outer, [refresh](const bool &) { refresh(); });
  // Sets the starting state directly, so the banner is right before the first change of either
  // value.
  refresh();
  return outer;
}

QWidget *netWorkErrorWidget(cv::WindowContext &context, const NetworkErrorSource &user, QWidget *parent) {
  auto *box = new QWidget(parent);
  box->setObjectName(QStringLiteral("cvNetworkError"));
  auto *col = new QVBoxLayout(box);
  col->setAlignment(Qt::AlignCenter);
  auto *tip = plain(translate(context, QStringLiteral("network_error_tip")), box);
  tip->setObjectName(QStringLiteral("cvNetworkErrorTip"));
  tip->setAlignment(Qt::AlignCenter);
  col->addWidget(tip);
  auto *retry = new QPushButton(translate(context, QStringLiteral("Retry")), box);
  retry->setObjectName(QStringLiteral("cvNetworkErrorRetry"));
  // The callback is copied out of `user`, which is only a reference and may be gone by the time
  // the button is clicked.
  QObject::connect(retry, &QPushButton::clicked, box, [refresh = user.refreshCurrentUser] {
    if (refresh) refresh();
  });
  col->addWidget(retry, 0, Qt::AlignCenter);
  auto *detail = plain(QString(), box);
  detail->setObjectName(QStringLiteral("cvNetworkErrorText"));
  detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail->setStyleSheet(QStringLiteral("color: red; font-size: 11pt;"));
  col->addWidget(detail, 0, Qt::AlignCenter);
  // Captures a copy of the whole source, so its observables can still be read after the caller's
  // struct is gone.
  auto refresh = [tip, detail, user] {
    // Only a present and true flag hides the tip; without the observable the general network tip
    // stays. The detail text is shown in either case.
    tip->setVisible(!(user.isErrorResponse && user.isErrorResponse->value()));
    detail->setText(user.networkError ? user.networkError->value() : QString());
  };
  if (user.isErrorResponse) user.isErrorResponse->bind(box, [refresh](const bool &) { refresh(); });
  if (user.networkError) user.networkError->bind(box, [refresh](const QString &) { refresh(); });
  refresh();
  return box;
}

// ---- Home page parts ----

namespace {
// A label that acts as a link. It reacts on release, so pressing on it and letting go elsewhere
// cancels the click.
class PoweredLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void mouseReleaseEvent(QMouseEvent *e) override {
    // The label also gets the release of a press that began on it when the pointer has left it,
    // hence the test against its own rectangle.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) launchUrl(kPoweredByUrl);
    QLabel::mouseReleaseEvent(e);
  }
};
}  // namespace

QWidget *loadPowered(cv::WindowContext &context, QWidget *parent) {
  // The caller must be ready for nullptr here and leave the line out of its layout.
  if (buildinOption(context, QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) return nullptr;
  auto *label = new PoweredLabel(translate(context, QStringLiteral("powered_by_me")), parent);
  label->setObjectName(QStringLiteral("cvPoweredBy"));
  label->setTextFormat(Qt::PlainText);
  label->setCursor(Qt::PointingHandCursor);
  QFont f = label->font();
  f.setPointSize(9);
  f.setUnderline(true);
  label->setFont(f);
  label->setContentsMargins(0, 6, 0, 0);
  // Half opacity over whatever text colour the theme in force gives, so it follows theme changes.
  auto *half = new QGraphicsOpacityEffect(label);
  half->setOpacity(0.5);
  label->setGraphicsEffect(half);
  return label;
}

namespace {
// Shared by the builder, which names its spinner with it, and by the wait below, which searches
// for it. If the two differed, the wait would find nothing and return at once.
const QString kPresetPasswordSpinner = QStringLiteral("cvPresetPasswordSpinner");
}  // namespace

QWidget *buildPresetPasswordWarning(cv::WindowContext &context, QWidget *parent) {
  auto *holder = new QWidget(parent);
  holder->setObjectName(QStringLiteral("cvPresetPasswordWarning"));
  auto *lay = new QVBoxLayout(holder);
  lay->setContentsMargins(0, 0, 0, 0);
  auto *spinner = new QProgressBar(holder);
  spinner->setObjectName(kPresetPasswordSpinner);
  // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setMaximumHeight(6);
  lay->addWidget(spinner);
  QPointer<QWidget> alive(holder);
  cv::WindowContext *ctx = &context;
  // Takes the one outcome of the question: either an answer with an empty error, or no answer with
  // an error text. The layout and the spinner belong to the holder, so the raw pointers may be
  // used only after the `alive` check.
  auto show = [alive, lay, spinner, ctx](std::optional<bool> preset, QString error) {
    if (!alive) return;
    // Deleted directly, not hidden: its destroyed signal is what presetPasswordWarningsAnswered
    // counts, so a spinner that was merely hidden would make that wait run to its bound.
    delete spinner;
    if (!error.isEmpty()) {
      auto *err = plain(QStringLiteral("Error: ") + error);
      err->setObjectName(QStringLiteral("cvPresetPasswordError"));
      err->setWordWrap(true);
      lay->addWidget(err);
      return;
    }
    // The switch is read only when the preset password is in use, and only the exact value "N"
    // lets the warning through. Otherwise the whole holder is hidden, so it takes no room in the
    // layout around it.
    if (!preset.value_or(false) ||
        buildinOption(*ctx, QStringLiteral("remove-preset-password-warning")) != QLatin1String("N")) {
      alive->hide();
      return;
    }
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("cvPresetPasswordBox"));
    box->setStyleSheet(QStringLiteral("#cvPresetPasswordBox { background-color: #FFEB3B; }"));
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(8, 8, 8, 8);
    auto *title = plain(translate(*ctx, QStringLiteral("Security Alert")), box);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: red; font-weight: bold; font-size: 18pt;"));
    auto *text = plain(translate(*ctx, QStringLiteral("preset_password_warning")), box);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: red;"));
    l->addWidget(title);
    l->addSpacing(8);
    l->addWidget(text);
    lay->addWidget(box);
  };
  try {
    // With the holder as context the continuations run in its thread and are dropped once it is
    // destroyed. The surrounding try catches a call that throws before there is a future to carry
    // the failure.
    PlatformFFI::of(context)
        .bind()
        .isPresetPassword()
        .then(holder, [show](bool preset) { show(preset, QString()); })
        .onFailed(holder, [show](const std::exception &e) {
          // An empty error text would be taken for an answer and hide the holder, so a failure
          // without a message gets a word of its own.
          show(std::nullopt, errorText(e).isEmpty() ? QStringLiteral("unknown") : errorText(e));
        });
  } catch (const std::exception &e) {
    show(std::nullopt, errorText(e));
  }
  return holder;
}

QCoro::Task<> presetPasswordWarningsAnswered(QPointer<QWidget> root, std::chrono::milliseconds bound) {
  if (!root) co_return;
  const auto spinners = root->findChildren<QProgressBar *>(kPresetPasswordSpinner);
  // No spinner means that each warning has already been answered or that there is none, so there
  // is nothing to wait for.
  if (spinners.isEmpty()) co_return;
  // A spinner is deleted when its answer comes; the promise ends with the last one or the bound.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // Both the last spinner and the timer may call this; the check lets only the first one finish
  // the promise.
  const auto end = [promise] {
    if (!promise->future().isFinished()) promise->finish();
  };
  QObject relay;  // the connections end with this wait
  // Each connection holds its own copy of the lambda, so the count is shared. With two spinners it
  // goes 2, 1, 0 and the second deletion ends the wait. A spinner that dies with its window counts
  // as well.
  auto left = std::make_shared<qsizetype>(spinners.size());
  for (QProgressBar *spinner : spinners)
    QObject::connect(spinner, &QObject::destroyed, &relay, [left, end] {
      if (--*left == 0) end();
    });
  // The relay is the timer's context too, so when the spinners are done first the pending shot is
  // dropped with it.
  QTimer::singleShot(bound, &relay, end);
  co_await promise->future();
}

// ---- Avatar ----

QImage decodeAvatarPicture(const QByteArray &data, int size, qreal devicePixelRatio) {
  // The limit holds for the encoded file, not for the picture it unpacks to; the size read from
  // the header below deals with that.
  if (data.isEmpty() || data.size() > kMaxAvatarBytes || size <= 0) return {};
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // The header first: the picture is decoded straight to the drawn size (filling the square, as
  // it is painted), so a huge picture in a small file never stays in memory at its full size.
  const QSize full = reader.size();
  // A picture whose size cannot be learned from its header is refused, since its decoded size
  // could not be limited beforehand.
  if (!full.isValid() || full.isEmpty()) return {};
  // Device pixels: size 40 at a ratio of 1.5 gives a side of 60, and a 600 × 300 picture is then
  // decoded at 120 × 60. Ratios below 1 count as 1.
  const int side = std::max(1, qRound(size * std::max<qreal>(devicePixelRatio, 1.0)));
  const QSize drawn = full.scaled(side, side, Qt::KeepAspectRatioByExpanding);
  // Only shrinking is asked of the reader. A 30 × 30 picture for a side of 60 is decoded as it is,
  // and AvatarView enlarges it when painting.
  if (drawn.width() < full.width() || drawn.height() < full.height()) reader.setScaledSize(drawn);
  QImage picture = reader.read();
  // A valid header does not promise valid content: damaged data shows up only here and gives the
  // null image that callers answer with the fallback.
  if (picture.isNull()) return {};
  // A reader that cannot scale while decoding gives the full picture: scaled here, kept scaled.
  if (picture.width() > drawn.width() || picture.height() > drawn.height())
    picture = picture.scaled(drawn, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return picture;
}

QWidget *buildAvatarWidget(const QString &avatar, int size, std::optional<double> borderRadius,
                           std::function<QWidget *()> fallback, QWidget *parent) {
  // The holder is returned at once in every case; a web picture or its fallback is filled in
  // later, so the caller can lay it out without waiting.
  auto *holder = new QWidget(parent);
  holder->setObjectName(QStringLiteral("cvAvatarHolder"));
  auto *lay = new QVBoxLayout(holder);
  lay->setContentsMargins(0, 0, 0, 0);
  const QString text = avatar.trimmed();
  // Half the size makes a circle: size 40 gives a radius of 20.
  const double radius = borderRadius.value_or(size / 2.0);
  if (text.startsWith(QLatin1String("data:image/")) && text.indexOf(QLatin1Char(','), 1) > 0) {
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    QImage picture;
    // Sent by anyone who asks to connect, before the user accepts: bounded before it is decoded.
    if (text.size() - comma - 1 <= kMaxAvatarTextLength) {
      // Everything after the first comma is taken as base64. One invalid character rejects the
      // whole text instead of being skipped. At the longest text allowed, 524288 characters, the
      // result is at most 524288 / 4 * 3 = 393216 bytes, just what decodeAvatarPicture still
      // accepts.
      const QByteArray encoded = QStringView(text).mid(comma + 1).toLatin1();
      const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
      if (decoded) picture = decodeAvatarPicture(decoded.decoded, size, holder->devicePixelRatioF());
    }
    if (!picture.isNull()) {
      auto *view = new AvatarView(size, radius, holder);
      view->setPicture(QPixmap::fromImage(std::move(picture)));
      lay->addWidget(view);
    } else {
      showFallback(holder, fallback);
    }
    return holder;
  }
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
    // Added before the request is sent, so the layout already has its final size and does not jump
    // when the picture arrives.
    auto *view = new AvatarView(size, radius, holder);
    lay->addWidget(view);
    auto *net = cv::NetAccess::create(holder);
    if (!net) {
      showFallback(holder, fallback);
      return holder;
    }
    // The address comes from the account server's answer: what it serves is bounded to an
    // avatar's size and time, and it may not send the request on to another server.
    cv::NetRequest request;
    request.url = QUrl(text);
    request.maxBodyBytes = kMaxAvatarBytes;
    request.transferTimeoutMs = kAvatarTransferTimeoutMs;
    request.totalTimeoutMs = kAvatarTotalTimeoutMs;
    request.redirects = cv::NetRequest::Redirects::sameOrigin;
    cv::NetCall *call = net->send(request, holder);
    QObject::connect(call, &cv::NetCall::finished, holder, [call, view, holder, fallback] {
      // The result is taken before the call is given up. deleteLater is needed because this runs
      // inside the call's own signal, where deleting it directly would destroy the sender in use.
      const cv::NetResult result = call->result();
      call->deleteLater();
      QImage picture;
      // A failed request, an over-long body and bytes that do not decode all leave `picture` null
      // and so share the one fallback path, which also deletes the waiting view.
      if (!result.failed && result.body.size() <= kMaxAvatarBytes)
        picture = decodeAvatarPicture(result.body, view->width(), view->devicePixelRatioF());
      if (!picture.isNull())
        view->setPicture(QPixmap::fromImage(std::move(picture)));
      else
        showFallback(holder, fallback);
    });
    return holder;
  }
  showFallback(holder, fallback);
  return holder;
}

// ---- Badges ----

namespace {
// A pill rather than a strict circle: the height is fixed by equal minimum and maximum, while the
// width may grow for longer numbers. The corner radius is half the size, 8 for a badge of 16.
class CountBadge : public QLabel {
 public:
  CountBadge(int size, int fontSize, QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("cvUnreadBadge"));
    setAlignment(Qt::AlignCenter);
    setMinimumSize(size, size);
    setMaximumHeight(size);
    QFont f = font();
    f.setPixelSize(fontSize);
    setFont(f);
    setStyleSheet(QStringLiteral("QLabel{background:%1;color:white;border-radius:%2px;padding:0 2px;}").arg(MyTheme::errorRedName()).arg(size / 2));
    hide();
  }
  // No value, 0 and negative numbers all clear the text and hide the badge; 3 shows "3".
  void setCount(std::optional<int> n) {
    const bool shown = n && *n >= 1;
    setText(shown ? QString::number(*n) : QString());
    setVisible(shown);
  }
};
}  // namespace

QWidget *unreadMessageCountBuilder(std::shared_ptr<cv::Observable<int>> count, int size, int fontSize, QWidget *parent) {
  auto *badge = new CountBadge(size, fontSize, parent);
  if (count) {
    // The current value is set by hand, so the badge is right before the first change. Without a
    // count it stays hidden, as its constructor left it.
    badge->setCount(count->value());
    count->bind(badge, [badge](const int &n) { badge->setCount(n); });
  }
  return badge;
}

QWidget *unreadTopRightBuilder(std::shared_ptr<cv::Observable<int>> count, QIcon icon, QWidget *parent) {
  auto *box = new QWidget(parent);
  box->setObjectName(QStringLiteral("cvUnreadTopRight"));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
  auto *iconLabel = new QLabel(box);
  iconLabel->setPixmap(icon.pixmap(24, 24));
  // Placed by hand, because the badge has to overlap the icon. The icon takes y 6 to 30 and the
  // badge y 0 to 12, so its upper half stands above the icon; the fixed box height of 30 covers
  // both.
  iconLabel->setGeometry(0, 6, 24, 24);
  QWidget *badge = unreadMessageCountBuilder(std::move(count), 12, 8, box);
  badge->move(18, 0);
  box->setFixedSize(32, 30);
  return box;
}

// ---- Generic views ----

QWidget *getRadio(QWidget *title, const QString &value, const QString &groupValue,
                  std::function<void(const QString &)> onChanged, bool dense, QWidget *parent) {
  auto *row = new QWidget(parent);
  row->setObjectName(QStringLiteral("cvRadioRow"));
  auto *lay = new QHBoxLayout(row);
  lay->setContentsMargins(dense ? 4 : 8, 0, dense ? 4 : 8, 0);
  lay->setSpacing(dense ? 4 : 8);
  if (title) lay->addWidget(title, 1);
  auto *radio = new QRadioButton(row);
  // Checked before the signal is connected, so building a row that is already selected does not
  // call `onChanged`.
  radio->setChecked(value == groupValue);
  lay->addWidget(radio);
  // toggled also fires when a radio is switched off; only switching on is reported.
  QObject::connect(radio, &QRadioButton::toggled, row, [value, onChanged = std::move(onChanged)](bool on) {
    if (on && onChanged) onChanged(value);
  });
  return row;
}

// ---- Android navigation bar ----

MobileActionsFactory &MobileActionsFactory::of(cv::WindowContext &context) {
  // Created on first use and kept in the window's registry, so later callers of the same window
  // share it. The reference does not own the object and is good only while the registry holds it.
  auto found = context.registry().find<MobileActionsFactory>();
  if (!found) found = context.registry().put(std::make_shared<MobileActionsFactory>(), {}, true);
  return *found;
}

MobileActionsPosition &MobileActionsPosition::of(cv::WindowContext &context) {
  auto found = context.registry().find<MobileActionsPosition>();
  if (!found) found = context.registry().put(std::make_shared<MobileActionsPosition>(), {}, true);
  return *found;
}

QPointF MobileActionsPosition::tryAdjust(QPointF position, QSizeF area, double width, double height, double scale) {
  const double w = width * scale, h = height * scale;
  // The outer max must come last: in a window narrower than the bar the right limit is negative,
  // and the bar then starts at 0. For a 400 × 800 area and a 200 × 45 bar at scale 0.85 (170 ×
  // 38.25), the position (390, 790) becomes (230, 761.75).
  const double x = std::max(0.0, std::min(position.x(), area.width() - w));
  const double y = std::max(0.0, std::min(position.y(), area.height() - h));
  return {x, y};
}

namespace {
// A plain bar while the session screens have not installed their draggable one.
QWidget *plainMobileBar(QWidget *overlay, const MobileActionsBar &bar) {
  auto *w = new QFrame(overlay);
  w->setObjectName(QStringLiteral("cvMobileActions"));
  w->setStyleSheet(QStringLiteral("#cvMobileActions{background:rgba(0,0,0,0.6);border-radius:8px;}"));
  auto *row = new QHBoxLayout(w);
  row->setContentsMargins(4, 0, 4, 0);
  const std::pair<QString, std::function<void()>> buttons[] = {
      {QStringLiteral("◀"), bar.onBack}, {QStringLiteral("●"), bar.onHome}, {QStringLiteral("■"), bar.onApps},
      {QStringLiteral("✕"), bar.onHide}};
  for (const auto &[label, action] : buttons) {
    auto *b = new QToolButton(w);
    b->setText(label);
    b->setAutoRaise(true);
    // The action is copied into the lambda because the button array is gone once this function
    // returns. An action that was not given makes its button do nothing.
    QObject::connect(b, &QToolButton::clicked, w, [action = action] {
      if (action) action();
    });
    row->addWidget(b);
  }
  w->setGeometry(QRectF(bar.position, QSizeF(MobileActionsBar::kWidth * bar.scale, MobileActionsBar::kHeight * bar.scale))
                     .toRect());
  return w;
}
}  // namespace

QWidget *makeMobileActionsOverlayEntry(QWidget *overlay, std::function<void()> onHide, double viewScale,
                                       MobileActionsBar actions) {
  if (!overlay) return nullptr;
  cv::WindowContext *ctx = cv::WindowContext::of(overlay);
  // The scale is settled first, since the position below is worked out from the scaled bar. A view
  // scale of 0.5 gives 1.0; 0.3 would give 0.6 and is raised to 0.85.
  actions.scale = std::max(viewScale * 2, 0.85);
  actions.onHide = std::move(onHide);
  const QSizeF area = overlay->window() ? QSizeF(overlay->window()->size()) : QSizeF(overlay->size());
  // Without a window context nothing is remembered, so the starting position is worked out anew
  // each time and the plain bar is used.
  std::optional<QPointF> remembered = ctx ? MobileActionsPosition::of(*ctx).position : std::nullopt;
  if (!remembered) {
    // At scale 1 in an 800 × 600 window this is x = (800 - 200) / 2 = 300 and y = 600 - 125 = 475.
    remembered = QPointF((area.width() - MobileActionsBar::kWidth * actions.scale) / 2,
                         area.height() - 125 * actions.scale);
  } else {
    remembered = MobileActionsPosition::tryAdjust(*remembered, area, MobileActionsBar::kWidth,
                                                  MobileActionsBar::kHeight, actions.scale);
  }
  // The adjusted position is what is stored, so a bar pulled in by a smaller window stays there
  // when the window grows again.
  if (ctx) MobileActionsPosition::of(*ctx).position = remembered;
  actions.position = *remembered;
  std::function<QWidget *(QWidget *, const MobileActionsBar &)> make;
  if (ctx) make = MobileActionsFactory::of(*ctx).make;
  // An installed factory may return nullptr, which is passed on to the caller; the plain bar
  // stands in only when no factory is installed.
  QWidget *bar = make ? make(overlay, actions) : plainMobileBar(overlay, actions);
  if (bar) {
    // A child added to a parent that is already visible stays hidden until shown, and raising it
    // puts it above the overlay's other children.
    bar->show();
    bar->raise();
  }
  return bar;
}
