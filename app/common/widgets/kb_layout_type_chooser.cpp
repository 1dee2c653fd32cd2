/*
 * Asks which layout the local keyboard has and keeps the answer in the core's settings and in a
 * per-window observable. The check at the start of a session reads the stored type into
 * KBLayoutType and opens the dialog only when that type is not valid. A click goes through
 * choose() to the injected store function, which writes the type, reads it back and reports
 * whether it was kept. The pictures and radios follow KBLayoutType, so a change made elsewhere in
 * the window shows in an open dialog too.
 */
#include "common/widgets/kb_layout_type_chooser.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QIcon>
#include <QVBoxLayout>

#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "window_context.h"

namespace {

constexpr int kKbChooserWidth = 360;
constexpr int kKbChooserHeight = 200;
constexpr int kKbDividerWidth = 4;
// Two choices and the divider, which is laid out 2 * 4 = 8 wide, fill the chooser exactly: 176 + 8
// + 176 = 360.
constexpr int kKbChoiceWidth = (kKbChooserWidth - 2 * kKbDividerWidth) / 2;  // 176

// These two strings are at once the stored values, the radio labels and the suffixes of the object
// names that refresh() searches for, so changing one also makes already stored values invalid.
const QString kKbIso = QStringLiteral("ISO");
const QString kKbNotIso = QStringLiteral("Not ISO");

// A failed read gives the same empty text as a type that was never stored, so the caller asks the
// user instead of failing.
QString readStoredKbLayoutType(cv::WindowContext &ctx) {
  try {
    return PlatformFFI::of(ctx).bind().getLocalKbLayoutType();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the local keyboard type: ") + QString::fromUtf8(e.what()));
    return QString();
  }
}

// The picture of one layout: from the assets when present, else a drawn keyboard whose Enter key
// has the layout's shape (ISO: tall, spanning two rows; otherwise one row high and wide).
class KbLayoutImage : public QWidget {
 public:
  KbLayoutImage(cv::WindowContext &ctx, QString type, int width) : ctx_(ctx), type_(std::move(type)) {
    // For a choice 176 wide the picture is 140 wide and the widget 156 x 90; paintEvent takes 8
    // off each side (2 + 6), which brings the inner width back to 140.
    const int pictureWidth = width - 20 - 8 - 8;
    setFixedSize(width - 20, pictureWidth / 2 + 12 + 8);
    const QString file = assetPath(QStringLiteral("kb_layout_") +
                                   (type_ == kKbIso ? QStringLiteral("iso") : QStringLiteral("not_iso")) +
                                   QStringLiteral(".svg"));
    if (QFile::exists(file)) picture_ = QIcon(file).pixmap(pictureWidth, pictureWidth / 2);
    KBLayoutType::of(ctx_).bind(this, [this](const QString &) { update(); });
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool chosen = KBLayoutType::of(ctx_).value() == type_;
    QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(QPen(chosen ? QColor(0, 160, 0, 110) : QColor(Qt::transparent), 4));
    p.drawRoundedRect(box, 6, 6);
    const QRectF inner = box.adjusted(6, 6, -6, -6);
    if (!picture_.isNull()) {
      p.drawPixmap(inner.toRect(), picture_);
      return;
    }
    const QColor ink = palette().color(QPalette::WindowText);
    p.setPen(QPen(ink, 1.2));
    p.drawRoundedRect(inner, 4, 4);
    const int cols = 12, rows = 4;
    // The width is split into 13.5 key widths: 12 for the columns and 1.5 left over for the odd
    // rows' shift of a third of a key and for Enter.
    const double kw = inner.width() / (cols + 1.5), kh = inner.height() / rows;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        p.drawRect(QRectF(inner.left() + 2 + c * kw + (r % 2) * kw / 3, inner.top() + 2 + r * kh, kw - 3, kh - 3));
    const double ex = inner.left() + 2 + cols * kw + kw / 3;
    QPainterPath enter;
    if (type_ == kKbIso) {
      // The outline runs clockwise over rows 1 and 2, counted from 0. Its upper half starts half a
      // key further left than the lower one, which gives the step of the ISO key.
      enter.moveTo(ex - kw / 2, inner.top() + 2 + kh);
      enter.lineTo(inner.right() - 3, inner.top() + 2 + kh);
      enter.lineTo(inner.right() - 3, inner.top() + 2 + 3 * kh - 3);
      enter.lineTo(ex, inner.top() + 2 + 3 * kh - 3);
      enter.lineTo(ex, inner.top() + 2 + 2 * kh);
      enter.lineTo(ex - kw / 2, inner.top() + 2 + 2 * kh);
      enter.closeSubpath();
    } else {
      enter.addRect(QRectF(ex - kw / 2, inner.top() + 2 + 2 * kh, inner.right() - 3 - (ex - kw / 2), kh - 3));
    }
    p.setBrush(QColor(44, 140, 255, 90));
    p.drawPath(enter);
  }

 private:
  cv::WindowContext &ctx_;
  QString type_;
  QPixmap picture_;
};

}  // namespace

// One object for each window, made on first use. The pictures, the chooser and the store function
// must all get it here, or a change set by one would not reach the others.
KBLayoutType &KBLayoutType::of(cv::WindowContext &ctx) {
  auto found = ctx.registry().find<KBLayoutType>();
  if (!found) found = ctx.registry().put(std::make_shared<KBLayoutType>());
  return *found;
}

bool KBLayoutType::isValid(const QString &type) { return type == kKbIso || type == kKbNotIso; }

QString localPlatformName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("Mac OS");
#else
  return QStringLiteral("Linux");
#endif
}

QString getLocalPlatformForKBLayoutType(const QString &peerPlatform) {
  return peerPlatform == QLatin1String("Mac OS") ? localPlatformName() : QString();
}

void showKBLayoutTypeChooserIfNeeded(cv::WindowContext &ctx, const QString &peerPlatform, OverlayDialogManager &dialogs) {
  const QString local = getLocalPlatformForKBLayoutType(peerPlatform);
  if (local.isEmpty()) return;
  const QString stored = readStoredKbLayoutType(ctx);
  // Set before the check, so that a missing or unknown type also replaces what the window held and
  // leaves both radios unchecked.
  KBLayoutType::of(ctx).set(stored);
  if (KBLayoutType::isValid(stored)) return;
  if (!stored.isEmpty()) cv::log(QStringLiteral("Unknown local keyboard type \"") + stored + QStringLiteral("\", asking again"));
  showKBLayoutTypeChooser(ctx, local, dialogs);
}

// Answers true only when the type read back equals the one asked for. An exception thrown by the
// call itself leaves KBLayoutType as it was; a failure that arrives through the future goes to
// onFailed below.
QFuture<bool> storeKBLayoutType(cv::WindowContext &ctx, const QString &type) {
  QPointer<cv::WindowContext> alive(&ctx);
  QFuture<void> call;
  try {
    call = PlatformFFI::of(ctx).bind().setLocalKbLayoutType(type);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to store the local keyboard type: ") + QString::fromUtf8(e.what()));
    return QtFuture::makeReadyFuture(false);
  }
  const auto readBack = [alive, type] {
    if (!alive) return false;
    const QString stored = readStoredKbLayoutType(*alive);
    KBLayoutType::of(*alive).set(stored);
    return stored == type;
  };
  // Reading back after a failure too brings KBLayoutType in line with what is really stored, and a
  // type that was kept in spite of the error still counts as kept.
  return call.then(&ctx, readBack).onFailed(&ctx, [readBack](const QException &e) {
    cv::log(QStringLiteral("Failed to store the local keyboard type: ") + QString::fromUtf8(e.what()));
    return readBack();
  });
}

KBLayoutTypeChooser::KBLayoutTypeChooser(cv::WindowContext &ctx, std::function<QFuture<bool>(const QString &)> store,
                                         QWidget *parent)
    : QWidget(parent), ctx_(ctx), store_(std::move(store)) {
  setObjectName(QStringLiteral("cvKBLayoutTypeChooser"));
  setFixedSize(kKbChooserWidth, kKbChooserHeight);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch();
  const auto choice = [this](const QString &type) {
    auto *col = new QWidget;
    col->setFixedWidth(kKbChoiceWidth);
    auto *lay = new QVBoxLayout(col);
    lay->setContentsMargins(0, 0, 0, 0);
    auto *picture = new QPushButton;
    picture->setObjectName(QStringLiteral("cvKBPicture_") + type);
    picture->setFlat(true);
    auto *pictureLay = new QVBoxLayout(picture);
    pictureLay->setContentsMargins(0, 0, 0, 0);
    auto *image = new KbLayoutImage(ctx_, type, kKbChoiceWidth);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    pictureLay->addWidget(image, 0, Qt::AlignCenter);
    // A push button takes its size hint from its text and icon, both empty here, and not from the
    // layout inside it; without this minimum the image would be cut.
    picture->setMinimumSize(image->size());
    connect(picture, &QPushButton::clicked, this, [this, type] { choose(type); });
    lay->addWidget(picture, 0, Qt::AlignHCenter);
    auto *radio = new QRadioButton(type);  // the type names are shown as they are
    radio->setObjectName(QStringLiteral("cvKBRadio_") + type);
    radio->setAutoExclusive(false);
    connect(radio, &QRadioButton::clicked, this, [this, type] { choose(type); });
    lay->addWidget(radio, 0, Qt::AlignHCenter);
    return col;
  };
  row->addWidget(choice(kKbIso));
  auto *divider = new QFrame;
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(2 * kKbDividerWidth);
  row->addWidget(divider);
  row->addWidget(choice(kKbNotIso));
  row->addStretch();
  KBLayoutType::of(ctx_).bind(this, [this](const QString &) { refresh(); });
  refresh();
}

void KBLayoutTypeChooser::refresh() {
  const QString current = KBLayoutType::of(ctx_).value();
  for (const QString &t : {kKbIso, kKbNotIso})
    if (auto *radio = findChild<QRadioButton *>(QStringLiteral("cvKBRadio_") + t)) radio->setChecked(current == t);
}

void KBLayoutTypeChooser::choose(const QString &type) {
  if (type.isEmpty() || !store_) return;
  QPointer<KBLayoutTypeChooser> self(this);
  // A click has already flipped the radio, so refresh() runs whether or not the type was kept:
  // after a refusal the check returns to the type still in force. The widget may be gone before
  // the store answers.
  store_(type).then(this, [self, type](bool kept) {
    if (!self) return;
    if (kept) KBLayoutType::of(self->ctx_).set(type);
    self->refresh();
  });
}

QFuture<QVariant> showKBLayoutTypeChooser(cv::WindowContext &ctx, const QString &localPlatform,
                                          OverlayDialogManager &dialogs) {
  cv::WindowContext *ctxp = &ctx;
  // The future only tells that the dialog has closed: Close and cancel both give an empty
  // QVariant, and the chosen type travels through KBLayoutType instead. Choosing a layout leaves
  // the dialog open.
  return dialogs.show([ctxp, localPlatform](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto *title = new QLabel(translate(*ctxp, QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") +
                             localPlatform + QStringLiteral(")"));
    title->setObjectName(QStringLiteral("cvKBChooserTitle"));
    title->setTextFormat(Qt::PlainText);
    auto *chooser = new KBLayoutTypeChooser(*ctxp, [ctxp](const QString &t) { return storeKBLayoutType(*ctxp, t); });
    auto *closeButton = dialogButton(*ctxp, QStringLiteral("Close"), filledAction([close] { close({}); }));
    closeButton->setObjectName(QStringLiteral("cvKBChooserClose"));
    CustomAlertDialog::Options options;
    options.title = title;
    options.content = chooser;
    options.actions = {closeButton};
    options.onCancel = [close] { close({}); };
    options.onSubmit = [] {};  // Enter does nothing here
    auto *dialog = new CustomAlertDialog(options);
    dialog->setObjectName(QStringLiteral("cvKBLayoutTypeDialog"));
    return dialog;
  });
}
