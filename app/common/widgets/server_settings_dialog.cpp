/*
 * Shows a form for the ID, relay and API servers and the key, and stores what was typed once OK is
 * pressed. Opening reads the stored options first; a failed read is logged and the form opens from
 * an empty set of options. The editors travel as a list in a fixed order, which the submit step
 * and the import and export buttons index by position. One shared state holds the error texts and
 * the busy flag, so a store still under way, the fields and the import button all work on the same
 * objects. Guarded pointers are tested after each wait, since the window or dialog may be gone by
 * then.
 */
#include "server_settings_dialog.h"

#include <QClipboard>
#include <QCoroFuture>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "log.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// Two sheets, one over the other (copy), or a board with a clip (paste), in `color`.
QIcon clipboardIcon(const QColor &color, bool paste) {
  // A new pixmap has undefined contents, so it is cleared to transparent before anything is drawn.
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6));
  if (paste) {
    p.drawRoundedRect(QRectF(4, 4, 12, 14), 1.5, 1.5);
    // The brush is set after the board is drawn, so the board stays an outline and only the clip
    // is filled. The clip spans y 2 to 6 and so straddles the board's top edge at y 4.
    p.setBrush(color);
    p.drawRoundedRect(QRectF(7, 2, 6, 4), 1, 1);
  } else {
    // Both sheets are outlines without a fill, so their lines cross where they overlap, from x 7
    // to 13 and y 6 to 14.
    p.drawRoundedRect(QRectF(3, 6, 10, 12), 1.5, 1.5);
    p.drawRoundedRect(QRectF(7, 2, 10, 12), 1.5, 1.5);
  }
  return QIcon(pixmap);
}

// Takes the untranslated key; the translation happens here, so callers must not translate first.
void serverDialogToast(cv::WindowContext &ctx, const QString &key) {
  ToastPrompt toast;
  toast.text = translate(ctx, key);
  SessionPrompts::of(ctx).toast(toast);
}

// The state of one open "ID/Relay Server" dialog.
struct ServerDialogState {
  // Held by shared pointers: every copy of this struct, in a field's binding, the import button or
  // a running store, refers to the same three texts.
  ServerConfigErrors errors{std::make_shared<cv::Observable<QString>>(), std::make_shared<cv::Observable<QString>>(),
                            std::make_shared<cv::Observable<QString>>()};
  // True while a store is running; a second OK is ignored until it is cleared.
  bool inProgress = false;
};

QWidget *buildServerSettingsDialog(cv::WindowContext &ctx, const ServerConfig &config, std::function<void()> refresh,
                                   OverlayDialogManager::Close close) {
  auto state = std::make_shared<ServerDialogState>();
  auto tr = [&ctx](const char *text) { return translate(ctx, QString::fromUtf8(text)); };

  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("cvServerSettingsContent"));
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  auto *grid = new QGridLayout;
  grid->setHorizontalSpacing(8);
  grid->setColumnMinimumWidth(0, 120);
  col->addLayout(grid);

  struct Row {
    QString label;
    QString value;
    std::shared_ptr<cv::Observable<QString>> error;
    const char *name;
  };
  const Row rows[] = {
      {tr("ID Server"), config.idServer, state->errors.idServer, "cvIdServer"},
      {tr("Relay Server"), config.relayServer, state->errors.relayServer, "cvRelayServer"},
      {tr("API Server"), config.apiServer, state->errors.apiServer, "cvApiServer"},
      {QStringLiteral("Key"), config.key, nullptr, "cvServerKey"},  // the same word in every language
  };
  // Filled in the order of the rows above: ID, relay, API server, key. Reordering the rows would
  // store values under the wrong setting, because later code reads this list by index.
  QList<QPointer<QLineEdit>> editors;
  int r = 0;
  for (const Row &row : rows) {
    auto *label = new QLabel(row.label, content);
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(120);
    grid->addWidget(label, r, 0, Qt::AlignTop | Qt::AlignLeft);
    DialogTextField::Options options;
    options.objectName = QString::fromLatin1(row.name);
    options.autofocus = r == 0;
    auto *field = new DialogTextField(options, content);
    field->edit()->setText(row.value);
    // The hints keep an input method from completing, capitalising or remembering servers and
    // keys, where one changed letter makes the value wrong.
    field->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    grid->addWidget(field, r, 1);
    // The key row has no error text to follow. The other rows show the current text at once and
    // then each later change.
    if (row.error) {
      field->setErrorText(row.error->value());
      QPointer<DialogTextField> f(field);
      row.error->bind(field, [f](const QString &text) {
        if (f) f->setErrorText(text);
      });
    }
    editors << QPointer<QLineEdit>(field->edit());
    ++r;
  }
  auto *progress = new QProgressBar(content);
  progress->setObjectName(QStringLiteral("cvServerSettingsProgress"));
  // An empty range makes the bar a moving busy indicator, as the store reports no progress.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(4);
  progress->hide();
  col->addSpacing(8);
  col->addWidget(progress);

  auto *title = new QWidget;
  auto *titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  auto *titleText = new QLabel(tr("ID/Relay Server"), title);
  titleText->setTextFormat(Qt::PlainText);
  titleRow->addWidget(titleText, 1);
  // The buttons get the same error texts as the fields, so a rejected import can be shown beside
  // the value it concerns.
  for (QToolButton *button : ServerConfigImportExportWidgets(ctx, editors, state->errors, title)) titleRow->addWidget(button);

  QPointer<cv::WindowContext> alive(&ctx);
  QPointer<QProgressBar> bar(progress);
  // Holds the state strongly but the bar weakly, so it can still be called after the dialog was
  // closed during a store.
  auto setInProgress = [state, bar](bool on) {
    state->inProgress = on;
    if (bar) bar->setVisible(on);
  };
  auto submit = [alive, state, editors, setInProgress, refresh, close] {
    if (state->inProgress || !alive) return;
    // If one editor is gone the dialog is being torn down, and reading the rest would store a
    // partial set.
    for (const auto &e : editors)
      if (!e) return;
    setInProgress(true);
    // The texts are copied before the wait, so typing during the store doesn't change what is
    // stored.
    const ServerConfig typed(editors[0]->text(), editors[1]->text(), editors[2]->text(), editors[3]->text());
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, while captures would die with the lambda object when submit returns
    // at the first wait.
    auto run = [](QPointer<cv::WindowContext> alive, std::shared_ptr<ServerDialogState> state, ServerConfig typed,
                  std::function<void(bool)> setInProgress, std::function<void()> refresh,
                  OverlayDialogManager::Close close) -> QCoro::Task<> {
      const bool stored = co_await setServerConfig(*alive, std::nullopt, state->errors, typed);
      if (!alive) co_return;
      setInProgress(false);
      if (stored) {
        // The dialog closes before the toast and the refresh. After a failure it stays open
        // instead, keeping the typed values for another try.
        close({});
        serverDialogToast(*alive, QStringLiteral("Successful"));
        if (refresh) refresh();
      } else {
        serverDialogToast(*alive, QStringLiteral("Failed"));
      }
    };
    spawnLogged(run(alive, state, typed, setInProgress, refresh, close), QStringLiteral("server settings"));
  };

  QPushButton *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction(submit));
  ok->setObjectName(QStringLiteral("cvServerSettingsOk"));
  QPushButton *cancel = dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction([close] { close({}); }));
  cancel->setObjectName(QStringLiteral("cvServerSettingsCancel"));

  CustomAlertDialog::Options frame;
  frame.title = title;
  frame.content = content;
  frame.minContentSize = QSize(500, 0);
  frame.actions = {cancel, ok};
  // Neither Enter nor Escape: a stray key must not store servers or drop what was typed.
  auto *dialog = new CustomAlertDialog(frame);
  dialog->setObjectName(QStringLiteral("cvServerSettingsDialog"));
  return dialog;
}

}  // namespace

OverlayDialogManager *windowDialogManager(cv::WindowContext &ctx) {
  const auto global = ctx.registry().find<FFI>();
  return global ? &sessionDialogs(*global) : nullptr;
}

void showServerSettingsWithValue(const ServerConfig &config, OverlayDialogManager &manager,
                                 std::function<void()> refresh) {
  cv::WindowContext &ctx = manager.context();
  // The dialog is built from its own copies of the settings and the callback, so the caller's
  // objects need not outlive this call.
  manager.show([&ctx, config, refresh](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    return buildServerSettingsDialog(ctx, config, refresh, close);
  });
}

void showServerSettings(OverlayDialogManager &manager, std::function<void()> refresh) {
  auto run = [](QPointer<OverlayDialogManager> manager, std::function<void()> refresh) -> QCoro::Task<> {
    nlohmann::json options = nlohmann::json::object();
    try {
      const QString text = co_await PlatformFFI::of(manager->context()).bind().mainGetOptions();
      if (!manager) co_return;
      options = parseBoundedJson(text.toStdString());
      // Text such as [1] is valid JSON but holds no named options; throwing sends it down the same
      // path as a failed read.
      if (!options.is_object()) throw std::runtime_error("not a JSON object");
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Invalid server config: ") + errorText(e));
      // Drops a parsed value that was not an object, so the form is filled from an empty object.
      options = nlohmann::json::object();
    }
    // Tested again because an exception thrown during the wait skips the check inside the try
    // block.
    if (!manager) co_return;
    showServerSettingsWithValue(ServerConfig::fromOptions(options), *manager, refresh);
  };
  spawnLogged(run(QPointer<OverlayDialogManager>(&manager), std::move(refresh)), QStringLiteral("server settings"));
}

QList<QToolButton *> ServerConfigImportExportWidgets(cv::WindowContext &ctx, QList<QPointer<QLineEdit>> editors,
                                                     ServerConfigErrors errors, QWidget *parent) {
  QPointer<cv::WindowContext> alive(&ctx);
  auto makeButton = [&](const char *tip, bool paste, const char *name) {
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    // In the text colour of the dialog's theme (a placeholder grey is lost on the dark dialog), as
    // the button finds it once in the dialog and after every change of theme.
    followPalette(button, [button, paste] { button->setIcon(clipboardIcon(button->palette().color(QPalette::WindowText), paste)); });
    button->setToolTip(translate(ctx, QString::fromUtf8(tip)));
    // Without focus, a click on the button leaves the cursor in the field being edited, and Tab
    // skips the button.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
  };
  QToolButton *importButton = makeButton("Import server config", true, "cvImportServerConfig");
  QToolButton *exportButton = makeButton("Export Server Config", false, "cvExportServerConfig");

  QObject::connect(importButton, &QToolButton::clicked, importButton, [alive, editors, errors] {
    // The four indexes below are only valid for a list of exactly four editors.
    if (!alive || editors.size() != 4) return;
    // Turns an editor into a setter that does nothing once the editor is gone, as the import may
    // finish after the dialog was closed.
    auto writer = [](QPointer<QLineEdit> e) {
      return [e](const QString &text) {
        if (e) e->setText(text);
      };
    };
    ServerConfigFields fields{writer(editors[0]), writer(editors[1]), writer(editors[2]), writer(editors[3])};
    const QClipboard *clipboard = QGuiApplication::clipboard();
    std::optional<QString> text;
    // A null string means that the clipboard holds no text, and the value stays unset. An empty
    // but non-null string is passed on as text.
    if (clipboard && !clipboard->text().isNull()) text = clipboard->text();
    spawnLogged(importConfig(*alive, fields, errors, text), QStringLiteral("import server config"));
  });
  QObject::connect(exportButton, &QToolButton::clicked, exportButton, [alive, editors] {
    if (!alive || editors.size() != 4) return;
    // An editor that no longer exists counts as an empty value.
    auto textOf = [](const QPointer<QLineEdit> &e) { return e ? e->text() : QString(); };
    const ServerConfig config(textOf(editors[0]), textOf(editors[1]), textOf(editors[2]), textOf(editors[3]));
    const QString text = config.encode();
    // The text carries the key: the log only notes that it was made.
    cv::log(QStringLiteral("ServerConfig export"));
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    serverDialogToast(*alive, QStringLiteral("Export server configuration successfully"));
  });
  return {importButton, exportButton};
}
