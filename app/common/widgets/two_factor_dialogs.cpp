/*
 * Sets up or switches off two-factor codes and the bot, manages the trusted devices, and asks
 * plain confirmations. The entry points start a logged coroutine that asks the core for the
 * present state, then either clears the setting or shows a dialog in the global session's dialog
 * manager. The builders wire their widgets with guarded pointers, because a core call may finish
 * after the dialog or the window context is gone. An accepted code or token runs the caller's
 * refresh and then closes the dialog; cancelling only closes it. Deleting devices passes through
 * the confirmation dialog first.
 */
#include "two_factor_dialogs.h"

#include <QCheckBox>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <optional>
#include <qrencode.h>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "log.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/trusted_devices.h"
#include "window_context.h"

namespace {

// `what` only names the caller in the log. On null the callers stop without showing anything, so
// that log line is the one trace of it. The manager is borrowed, not owned.
OverlayDialogManager *twoFactorDialogManager(cv::WindowContext &ctx, const char *what) {
  const auto global = ctx.registry().find<FFI>();
  if (!global) {
    cv::log(QString::fromUtf8(what) + QStringLiteral(": no global session object"));
    return nullptr;
  }
  return &sessionDialogs(*global);
}

// Plain text keeps markup characters in a translation or a secret from being interpreted, and
// mouse selection lets the user copy the secret.
QLabel *selectableSmallText(const QString &text, QWidget *parent, const char *name) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  return label;
}

// The trusted-device table shrinks as a whole, header and cells alike, until every column fits its
// width: a long name or ID never pushes the last column behind a horizontal scroll bar.
class FittedDeviceTable : public QTableView {
 public:
  // With the scroll bar off, shrinking the type in fit() is the one means of bringing wide columns
  // into view.
  explicit FittedDeviceTable(QWidget *parent) : QTableView(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  void setModel(QAbstractItemModel *model) override {
    QTableView::setModel(model);
    if (!model) return;
    // The device list changes by a reset; a tick of a row's box changes no width.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { fitLater(); });
    // The model is set before the dialog is laid out, so the first fit is queued until there is a
    // width to fit into.
    fitLater();
  }
  // As wide as the columns want at the starting type (the dialog caps it); taller as QTableView says.
  QSize sizeHint() const override {
    // wantedWidth_ covers the columns only, so the frame and a visible scroll bar are added:
    // columns of 400, a frame of 1 and a bar of 14 ask for 416. Until the first fit it is -1 and
    // the default hint stands.
    QSize hint = QTableView::sizeHint();
    if (wantedWidth_ > 0) {
      const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->sizeHint().width() : 0;
      hint.setWidth(wantedWidth_ + 2 * frameWidth() + bar);
    }
    return hint;
  }
  // The width every column asks for with the current type.
  int naturalWidth() const {
    // A column needs room for the wider of its cells and its header. Without a model the loop
    // doesn't start and the width is 0.
    int total = 0;
    for (int c = 0; model() && c < model()->columnCount(); ++c)
      total += std::max(sizeHintForColumn(c), horizontalHeader()->sectionSizeHint(c));
    return total;
  }

 protected:
  void resizeEvent(QResizeEvent *event) override {
    QTableView::resizeEvent(event);
    fit();
  }
  bool viewportEvent(QEvent *event) override {
    // A vertical scroll bar coming or going changes the room too; a new height (the header follows
    // the type) does not.
    if (event->type() == QEvent::Resize && viewport()->width() != fittedRoom_) fitLater();
    return QTableView::viewportEvent(event);
  }
  void changeEvent(QEvent *event) override {
    // A new type from the dialog (theme, window) is the new starting size.
    if (event->type() == QEvent::FontChange && !fitting_) base_.reset();
    QTableView::changeEvent(event);
  }

 private:
  void fitLater() {
    // Queued so that the fit runs after the event or model reset now being handled. With the table
    // as context object, the call is dropped if the table is destroyed first. Several queued fits
    // do no harm, since each starts again from the base type.
    QMetaObject::invokeMethod(this, [this] { fit(); }, Qt::QueuedConnection);
  }
  // Measures the columns at the starting type and, if they are too wide, scales the type by room
  // over width, then steps down. At 12 pixels with columns of 600 in a room of 400 it tries 12 *
  // 400 / 600 = 8, then 7 if that is still too wide. It stops at 7 even if the columns don't fit.
  void fit() {
    if (fitting_ || !model()) return;
    const int room = viewport()->width();
    if (room <= 0) return;
    fitting_ = true;
    // Recorded before the type changes, so that a viewport resize of unchanged width caused by
    // them doesn't queue another fit.
    fittedRoom_ = room;
    if (!base_) base_ = font();
    // Starting from the base type, not the current one, lets the text grow back when the table
    // becomes wider.
    QFont f = *base_;
    const QFont before = font();
    setFont(f);
    const int natural = naturalWidth();
    // The layout is told only when the wanted width really changed. Telling it on each fit could
    // resize the table, which would call for a fit again.
    if (natural != wantedWidth_) {
      wantedWidth_ = natural;
      updateGeometry();
    }
    if (natural > room) {
      // In pixels whichever unit the type was given in.
      constexpr qreal smallest = 7;
      const qreal start = QFontInfo(f).pixelSize();
      qreal size = std::max(smallest, start * room / natural);
      // Widths shrink a little less than in proportion to the type (margins): step down until it fits.
      for (int i = 0; i < 20; ++i) {
        // The type is set in whole pixels while `size` keeps its fraction: 8.6 is tried as 9, 7.6
        // as 8, and the next step is held at 7.
        f.setPixelSize(qRound(size));
        setFont(f);
        if (naturalWidth() <= room || size <= smallest) break;
        size = std::max(smallest, size - 1);
      }
    }
    fitting_ = false;
    // Compares the final type with the one before the fit, so passing through the base type and
    // back to the same size costs no resizing of the columns.
    if (font() != before) horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
  }

  // The type to measure from. Empty means that the next fit takes the table's current one.
  std::optional<QFont> base_;
  // Set while fit() changes the font itself. The font events raised by that must not be taken for
  // a new base type, and a nested fit must return at once.
  bool fitting_ = false;
  // The viewport width of the last fit; viewportEvent compares against it to ignore resizes that
  // change the height alone.
  int fittedRoom_ = -1;
  int wantedWidth_ = -1;  // what the columns want at the starting type
};

QLabel *twoFactorTitle(const QString &text) {
  auto *label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// ---- Two-factor set-up ----

QWidget *buildEnable2faDialog(cv::WindowContext &ctx, const QString &uri, std::function<void()> refresh,
                              OverlayDialogManager::Close close) {
  // The callbacks can outlive the window context, so they hold it through a guarded pointer. Once
  // it is gone, `tr` returns the text untranslated.
  QPointer<cv::WindowContext> alive(&ctx);
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  // Takes everything after "secret=" up to the next "&": "secret=ABC&issuer=x" gives "ABC".
  // Without a match the line under the QR code is empty.
  static const QRegularExpression secretOf(QStringLiteral("secret=([^&]+)"));
  const QRegularExpressionMatch match = secretOf.match(uri);
  const QString secret = match.hasMatch() ? match.captured(1) : QString();

  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  col->addWidget(selectableSmallText(tr(QStringLiteral("enable-2fa-desc")), content, "cvEnable2faDesc"));
  col->addSpacing(12);
  auto *qr = new QrCodeView(uri, content);
  qr->setObjectName(QStringLiteral("cvTwoFactorQr"));
  col->addWidget(qr, 0, Qt::AlignLeft);
  col->addSpacing(6);
  col->addWidget(selectableSmallText(secret, content, "cvTwoFactorSecret"));
  col->addSpacing(12);

  // The OK button has to exist before the field, whose callbacks enable it, yet its action needs
  // the field. This shared holder breaks the circle: the button calls through it, and it is filled
  // before the builder returns.
  auto verifyFn = std::make_shared<std::function<void()>>();
  QPushButton *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction([verifyFn] { (*verifyFn)(); }));
  ok->setObjectName(QStringLiteral("cvEnable2faOk"));
  ok->setEnabled(false);
  QPointer<QPushButton> okButton(ok);
  // Shared for the same reason: `verify` is copied into the field's options before the field
  // exists, and each copy sees the pointer once it is stored. The inner guarded pointer turns null
  // when the field is destroyed.
  auto field = std::make_shared<QPointer<Dialog2FaField>>();
  // The OK button and the field's own ready callback both lead to `verify`, so one code could be
  // sent twice. The flag lets a single check run at a time and is cleared when the core has
  // answered, also after an exception.
  auto busy = std::make_shared<bool>(false);
  auto verify = [alive, tr, field, busy, refresh, close] {
    if (!alive || !*field || *busy) return;
    *busy = true;
    // No captures here: the lambda is a local that ends with `verify`, while its parameters live
    // in the coroutine frame until the core has answered.
    auto run = [](QPointer<cv::WindowContext> alive, QString code, std::function<QString(const QString &)> tr,
                  std::shared_ptr<QPointer<Dialog2FaField>> field, std::shared_ptr<bool> busy,
                  std::function<void()> refresh, OverlayDialogManager::Close close) -> QCoro::Task<> {
      bool accepted = false;
      QString failure;
      try {
        accepted = co_await PlatformFFI::of(*alive).bind().mainVerify2Fa(code);
      } catch (const std::exception &e) {
        // Kept apart from a refusal, so that the field shows the error's own text and not the
        // wrong-code message.
        failure = errorText(e);
      }
      *busy = false;
      if (!alive) co_return;
      if (accepted) {
        if (refresh) refresh();
        close({});
        co_return;
      }
      // A verdict on a code the field no longer holds (a digit was typed meanwhile) would cover the
      // field's own word on what it holds now.
      if (*field && (*field)->text().trimmed() == code)
        (*field)->setErrorText(failure.isEmpty() ? tr(QStringLiteral("wrong-2fa-code")) : failure);
    };
    spawnLogged(run(alive, (*field)->text().trimmed(), tr, field, busy, refresh, close), QStringLiteral("verify 2fa"));
  };
  Dialog2FaField::Options options;
  options.title = tr(QStringLiteral("Verification code"));
  // Each change of the field removes the message about the earlier code and re-evaluates whether
  // OK may be pressed.
  options.onChanged = [field, okButton] {
    if (*field) (*field)->setErrorText(std::nullopt);
    if (okButton && *field) okButton->setEnabled((*field)->isReady());
  };
  options.readyCallback = verify;
  auto *codeField = new Dialog2FaField(ctx, options, content);
  *field = codeField;
  col->addWidget(codeField);
  *verifyFn = verify;

  auto cancel = [close] { close({}); };
  CustomAlertDialog::Options frame;
  frame.title = twoFactorTitle(tr(QStringLiteral("enable-2fa-title")));
  frame.content = content;
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)), ok};
  frame.onCancel = cancel;
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvEnable2faDialog"));
  return dialog;
}

// ---- Bot token ----

QWidget *buildBotDialog(cv::WindowContext &ctx, std::function<void()> refresh, OverlayDialogManager::Close close) {
  // Guarded for the same reason as in the two-factor dialog: the token check may end after the
  // window has gone.
  QPointer<cv::WindowContext> alive(&ctx);
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setAlignment(Qt::AlignTop);
  col->addWidget(selectableSmallText(tr(QStringLiteral("enable-bot-desc")), content, "cvEnableBotDesc"));
  col->addSpacing(12);
  auto *token = new QLineEdit(content);
  token->setObjectName(QStringLiteral("cvBotToken"));
  token->setPlaceholderText(tr(QStringLiteral("Token")));
  token->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  col->addWidget(token);
  autofocusWhenShown(token);
  auto *error = new QLabel(content);
  error->setObjectName(QStringLiteral("cvBotError"));
  error->setTextFormat(Qt::PlainText);
  error->setWordWrap(true);
  error->setStyleSheet(QStringLiteral("color:%1;").arg(MyTheme::errorRedName()));
  error->hide();
  col->addSpacing(12);
  col->addWidget(error);

  auto *spinner = new QProgressBar;
  spinner->setObjectName(QStringLiteral("cvBotProgress"));
  // An empty range puts the bar into its busy state, which fits a check of unknown length.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(40, 8);
  spinner->hide();
  // The OK button calls through this holder, since `verify` itself needs the button in order to
  // hide it.
  auto verifyFn = std::make_shared<std::function<void()>>();
  QPushButton *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction([verifyFn] { (*verifyFn)(); }));
  ok->setObjectName(QStringLiteral("cvBotOk"));
  QPointer<QLineEdit> t(token);
  QPointer<QLabel> err(error);
  QPointer<QProgressBar> spin(spinner);
  QPointer<QPushButton> okButton(ok);
  // The spinner and the OK button take turns in the action row, and the hidden button also marks a
  // check as running for the Enter key.
  auto setBusy = [spin, okButton](bool on) {
    if (spin) spin->setVisible(on);
    if (okButton) okButton->setVisible(!on);
  };
  auto verify = [alive, tr, t, err, setBusy, refresh, close] {
    if (!alive || !t) return;
    const QString value = t->text().trimmed();
    // A token of blanks only is ignored without a message, and no call is made.
    if (value.isEmpty()) return;
    setBusy(true);
    if (err) err->hide();
    auto run = [](QPointer<cv::WindowContext> alive, QString value, std::function<QString(const QString &)> tr,
                  QPointer<QLabel> err, std::function<void(bool)> setBusy, std::function<void()> refresh,
                  OverlayDialogManager::Close close) -> QCoro::Task<> {
      QString answer;
      try {
        answer = co_await PlatformFFI::of(*alive).bind().mainVerifyBot(value);
      } catch (const std::exception &e) {
        // An exception's text takes the same path as a refusal, so both appear under the field and
        // the user can try again.
        answer = errorText(e);
      }
      if (!alive) co_return;
      // An empty answer means the token was accepted; anything else is the message to show. On
      // success the busy state is left as it is, because the dialog closes.
      if (answer.isEmpty()) {
        if (refresh) refresh();
        close({});
        co_return;
      }
      setBusy(false);
      if (err) {
        err->setText(tr(answer));
        err->show();
      }
    };
    spawnLogged(run(alive, value, tr, err, setBusy, refresh, close), QStringLiteral("verify bot"));
  };
  *verifyFn = verify;
  auto cancel = [close] { close({}); };
  CustomAlertDialog::Options frame;
  frame.title = twoFactorTitle(tr(QStringLiteral("Telegram bot")));
  frame.content = content;
  frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)), spinner, ok};
  frame.onCancel = cancel;
  // Enter verifies like OK, but not again while a check runs (OK is hidden then).
  frame.onSubmit = [verifyFn, okButton] {
    if (okButton && !okButton->isHidden()) (*verifyFn)();
  };
  token->setProperty(CustomAlertDialog::kSubmitsDialog, true);
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvBotDialog"));
  return dialog;
}

// ---- Trusted devices ----

QWidget *buildTrustedDevicesDialog(cv::WindowContext &ctx, TrustedDeviceList list, OverlayDialogManager &manager,
                                   OverlayDialogManager::Close close) {
  QPointer<cv::WindowContext> alive(&ctx);
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  auto *content = new QWidget;
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  // The content widget owns the model and the table, so they go away with the dialog. The guarded
  // pointers further down notice that.
  auto *model = new TrustedDeviceTableModel(std::move(list), tr, content);
  model->setObjectName(QStringLiteral("cvTrustedDeviceModel"));
  auto *table = new FittedDeviceTable(content);
  table->setObjectName(QStringLiteral("cvTrustedDevices"));
  table->setModel(model);
  table->verticalHeader()->hide();
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  // When the columns need less than the table's width, the last one takes up what is left.
  table->horizontalHeader()->setStretchLastSection(true);
  table->setMinimumHeight(200);
  col->addWidget(table);
  // The select-all box sits in the first header cell.
  auto *selectAll = new QCheckBox(table->horizontalHeader());
  selectAll->setObjectName(QStringLiteral("cvTrustedSelectAll"));
  table->horizontalHeader()->resizeSection(0, 32);
  // Centres the box in the first header section: with a section of 32 and a box of 16 it sits 8
  // from the section's left edge. The box is the context object of both connections, so its bare
  // pointer isn't used after it is destroyed.
  auto placeSelectAll = [header = QPointer<QHeaderView>(table->horizontalHeader()), selectAll] {
    if (!header) return;
    const QSize hint = selectAll->sizeHint();
    selectAll->setGeometry(header->sectionViewportPosition(0) + (header->sectionSize(0) - hint.width()) / 2,
                           (header->height() - hint.height()) / 2, hint.width(), hint.height());
  };
  // Both signals are needed. A changed column moves the centre sideways, and a changed header
  // geometry, as after a new type size, can move it vertically.
  QObject::connect(table->horizontalHeader(), &QHeaderView::sectionResized, selectAll, placeSelectAll);
  QObject::connect(table->horizontalHeader(), &QHeaderView::geometriesChanged, selectAll, placeSelectAll);
  placeSelectAll();
  // `clicked` comes from the user only, not from setChecked(). The selection handler below may
  // therefore update this box without starting another select-all.
  QObject::connect(selectAll, &QCheckBox::clicked, model, [model](bool on) { model->selectAll(on); });
  // A click anywhere in a row's first cell flips its box.
  QObject::connect(table, &QTableView::clicked, model, [model](const QModelIndex &index) {
    if (index.column() != 0) model->setChecked(index.row(), index.data(Qt::CheckStateRole).toInt() != Qt::Checked);
  });

  // Filled further down, once the guarded pointers it needs exist; the button only calls through
  // it.
  auto deleteFn = std::make_shared<std::function<void()>>();
  QPushButton *del = dialogButton(ctx, QStringLiteral("Delete"), filledAction([deleteFn] { (*deleteFn)(); }));
  del->setObjectName(QStringLiteral("cvTrustedDelete"));
  del->setEnabled(false);
  QPointer<QPushButton> delButton(del);
  QPointer<QCheckBox> all(selectAll);
  // One handler keeps both controls in step with the model: Delete works only with something
  // ticked, and the header box is ticked only while the model reports everything selected.
  QObject::connect(model, &TrustedDeviceTableModel::selectionChanged, content, [model, delButton, all] {
    if (delButton) delButton->setEnabled(!model->selection().isEmpty());
    if (all) all->setChecked(model->allSelected());
  });
  QPointer<OverlayDialogManager> m(&manager);
  QPointer<TrustedDeviceTableModel> pm(model);
  *deleteFn = [alive, tr, m, pm] {
    // Checked again at the press, because the callback holds only guarded pointers and an empty
    // selection must not lead to a question.
    if (!alive || !m || !pm || pm->selection().isEmpty()) return;
    CommonConfirmDialog(*m, tr(QStringLiteral("Confirm Delete")) + QStringLiteral("?"), [alive, pm] {
      // The question stays open for any length of time, so the context and the model are tested
      // again on confirmation. If the device list has been closed meanwhile, nothing is deleted.
      if (alive && pm) spawnLogged(deleteSelectedTrustedDevices(*alive, pm), QStringLiteral("delete trusted devices"));
    });
  };
  auto cancel = [close] { close({}); };
  QPushButton *closeButton = dialogButton(ctx, QStringLiteral("Close"), outlinedAction(cancel));
  closeButton->setObjectName(QStringLiteral("cvTrustedClose"));
  CustomAlertDialog::Options frame;
  frame.title = twoFactorTitle(tr(QStringLiteral("Manage trusted devices")));
  frame.content = content;
  frame.actions = {del, closeButton};
  frame.onCancel = cancel;
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvTrustedDevicesDialog"));
  return dialog;
}

}  // namespace

// One pixel stands for one module of the code, and scaling is left to the painter. Text that can't
// be encoded gives a null image.
QImage qrCodeImage(const QString &text) {
  const QByteArray bytes = text.toUtf8();
  // Version 0 lets the library choose the smallest symbol that holds the text at error correction
  // level M.
  QRcode *code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M);
  if (!code) return {};
  // The QR standard asks for a light border of four modules, without which scanners may miss the
  // code. A code 29 modules wide becomes an image of 29 + 2 * 4 = 37 pixels.
  constexpr int margin = 4;
  const int size = code->width + 2 * margin;
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  // The data is one byte per module, row after row. Only the lowest bit tells dark from light; the
  // others describe the module's role and are masked off.
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1) image.setPixel(x + margin, y + margin, qRgb(0, 0, 0));
  // The library allocated the code and its data, and the image holds its own pixels by now.
  QRcode_free(code);
  return image;
}

// The text is encoded once here, so a repaint only scales the finished image.
QrCodeView::QrCodeView(const QString &text, QWidget *parent) : QWidget(parent), image_(qrCodeImage(text)) {
  setFixedSize(160, 160);
}

void QrCodeView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // White whatever the theme, since scanners expect dark modules on a light ground. A null image
  // leaves a plain white square.
  p.fillRect(rect(), Qt::white);
  // Stretches the image over the widget without smoothing, so module edges stay sharp: 37 pixels
  // over 160 make each module about 4.3 wide.
  if (!image_.isNull()) p.drawImage(rect(), image_);
}

// Works as a switch. With a valid set-up it clears the option without asking and runs `refresh`;
// otherwise it shows the set-up dialog, and `refresh` waits until the core accepts a code.
void change2fa(cv::WindowContext &ctx, std::function<void()> refresh) {
  auto run = [](QPointer<cv::WindowContext> alive, std::function<void()> refresh) -> QCoro::Task<> {
    CorvaneImpl &core = PlatformFFI::of(*alive).bind();
    if (core.mainHasValid2FaSync()) {
      co_await core.mainSetOption(QStringLiteral("2fa"), QString());
      if (!alive) co_return;
      // Devices were trusted to skip a code that is no longer asked for.
      co_await PlatformFFI::of(*alive).bind().mainClearTrustedDevices();
      if (alive && refresh) refresh();
      co_return;
    }
    // `core` may still be used here because this path hasn't suspended yet. After the wait the
    // context is tested before anything is reached through it.
    const QString uri = co_await core.mainGenerate2Fa();
    if (!alive) co_return;
    OverlayDialogManager *manager = twoFactorDialogManager(*alive, "two-factor dialog");
    if (!manager) co_return;
    cv::WindowContext &ctx = *alive;
    manager->show([&ctx, uri, refresh](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildEnable2faDialog(ctx, uri, refresh, close);
    });
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx), std::move(refresh)), QStringLiteral("two-factor"));
}

// The same switch for the bot: a valid one is removed by clearing its option, otherwise the token
// dialog opens and calls `refresh` after the core accepts the token.
void changeBot(cv::WindowContext &ctx, std::function<void()> refresh) {
  auto run = [](QPointer<cv::WindowContext> alive, std::function<void()> refresh) -> QCoro::Task<> {
    if (PlatformFFI::of(*alive).bind().mainHasValidBotSync()) {
      co_await PlatformFFI::of(*alive).bind().mainSetOption(QStringLiteral("bot"), QString());
      if (alive && refresh) refresh();
      co_return;
    }
    OverlayDialogManager *manager = twoFactorDialogManager(*alive, "bot dialog");
    if (!manager) co_return;
    cv::WindowContext &ctx = *alive;
    manager->show([&ctx, refresh](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildBotDialog(ctx, refresh, close);
    });
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx), std::move(refresh)), QStringLiteral("bot"));
}

// The list is fetched before the dialog is built, so the table opens filled, and a failed fetch
// shows no dialog. The manager is passed on so that the delete question opens in the same place as
// the list.
void manageTrustedDeviceDialog(cv::WindowContext &ctx) {
  auto run = [](QPointer<cv::WindowContext> alive) -> QCoro::Task<> {
    TrustedDeviceList list = co_await getTrustedDevices(*alive);
    if (!alive) co_return;
    OverlayDialogManager *manager = twoFactorDialogManager(*alive, "trusted devices dialog");
    if (!manager) co_return;
    cv::WindowContext &ctx = *alive;
    manager->show([&ctx, list, manager](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
      return buildTrustedDevicesDialog(ctx, list, *manager, close);
    });
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx)), QStringLiteral("trusted devices"));
}

// Shows the text with Cancel and OK. `onConfirm` may be empty, and it runs for OK or a submit,
// never for a cancel.
void CommonConfirmDialog(OverlayDialogManager &manager, const QString &text, std::function<void()> onConfirm) {
  cv::WindowContext &ctx = manager.context();
  manager.show([&ctx, text, onConfirm](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("cvConfirmText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(15);
    label->setFont(font);
    // Closes first, so that whatever `onConfirm` opens doesn't have to share the screen with this
    // question.
    auto ok = [close, onConfirm] {
      close({});
      if (onConfirm) onConfirm();
    };
    auto cancel = [close] { close({}); };
    QPushButton *okButton = dialogButton(ctx, QStringLiteral("OK"), filledAction(ok));
    okButton->setObjectName(QStringLiteral("cvConfirmOk"));
    CustomAlertDialog::Options frame;
    frame.content = label;
    frame.actions = {dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel)), okButton};
    frame.onSubmit = ok;
    frame.onCancel = cancel;
    auto *dialog = new CustomAlertDialog(frame);
    dialog->setObjectName(QStringLiteral("cvConfirmDialog"));
    return dialog;
  });
}
