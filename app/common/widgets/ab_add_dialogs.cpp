/*
 * Builds two form dialogs that write to the current address book through the window's AbModel.
 * Each opener first looks up the model and the dialog manager, then hands show() a builder that
 * creates the widgets and returns the finished dialog. OK runs a submit closure that checks the
 * input and starts the model's coroutine; the closures hold QPointers, since widgets and model may
 * be gone when they run. Adding an ID waits for the result and keeps the dialog open on an error,
 * while adding tags closes at once. Two small text helpers hold the rules for typed tags.
 */
#include "ab_add_dialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include "common/my_theme.h"
#include "common/formatter/id_formatter.h"
#include "common/translate.h"
#include "common/widgets/ab_dialogs.h"
#include "common/widgets/address_book_tag.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/flow_layout.h"
#include "common/widgets/id_field_formatting.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// Plain text keeps a translation from being read as markup, and the minimum width of 100 lines up
// the first column of the form.
QLabel *addDialogLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(100);
  return label;
}

// A range of 0 to 0 makes Qt draw a moving bar without a percentage. It starts hidden; the submit
// closures show it while they work.
QProgressBar *addDialogBusyBar(QWidget *parent) {
  auto *bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("cvAbBusy"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->hide();
  return bar;
}

// Sets `model` only when it returns a manager, so callers must test the result before they touch
// the model.
OverlayDialogManager *addDialogManager(cv::WindowContext &ctx, AbModel **model) {
  auto global = ctx.registry().find<FFI>();
  if (!global || !global->abModel()) {
    cv::log(QStringLiteral("address book dialog: no global session object"));
    return nullptr;
  }
  *model = global->abModel();
  return &sessionDialogs(*global);
}

}  // namespace

// Trimming and SkipEmptyParts together drop empty tags: " a, b;;c " becomes a, b and c, because
// the comma with its blank and the two semicolons each count as one separator.
QStringList splitTypedTags(const QString &text) {
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  return text.trimmed().split(separators, Qt::SkipEmptyParts);
}

// The comparison is exact and case-sensitive, and the untranslated name is tested first, so it is
// the one returned when both are present.
QString reservedTagAmong(const QStringList &tags, const QString &translatedUntagged) {
  for (const QString &reserved : {kUntaggedTag, translatedUntagged})
    if (tags.contains(reserved)) return reserved;
  return {};
}

void addIdToCurrentAb(cv::WindowContext &ctx) {
  AbModel *m = nullptr;
  OverlayDialogManager *dialogs = addDialogManager(ctx, &m);
  if (!dialogs) return;
  if (m->isCurrentAbFull()) return;
  QPointer<AbModel> model(m);
  // Tags and book kind are read once, at opening; the form's layout does not follow later changes.
  const QStringList offeredTags = m->currentAbTags();
  const bool shared = !m->current()->isPersonal();
  // Shared by the tag chips and submit, which are used after this function has returned. It starts
  // empty, so a new ID has no tags until some are picked.
  auto selected = std::make_shared<cv::Observable<QStringList>>();
  dialogs->show([&ctx, model, offeredTags, shared, selected](std::function<void()>, OverlayDialogManager::Close close,
                                                              QWidget *) {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto *grid = new QGridLayout;
    col->addLayout(grid);
    int row = 0;

    auto *idLabel = new QLabel(QStringLiteral("<span style='color:%1'>*</span>ID").arg(MyTheme::errorRedName()), content);
    idLabel->setTextFormat(Qt::RichText);  // a fixed text of our own: the red mark only
    idLabel->setMinimumWidth(100);
    DialogTextField::Options idOptions;
    idOptions.objectName = QStringLiteral("cvAbAddId");
    idOptions.autofocus = true;
    auto *id = new DialogTextField(idOptions, content);
    id->edit()->setMinimumWidth(200);
    id->errorLabel()->setWordWrap(true);
    applyIdFormatting(id->edit());
    grid->addWidget(idLabel, row, 0, Qt::AlignTop);
    grid->addWidget(id, row++, 1);

    auto *alias = new QLineEdit(content);
    alias->setObjectName(QStringLiteral("cvAbAddAlias"));
    grid->addWidget(addDialogLabel(translate(ctx, QStringLiteral("Alias")), content), row, 0);
    grid->addWidget(alias, row++, 1);

    // Stays null for a personal book; submit then sends an empty password.
    QPointer<QLineEdit> passwordEdit;
    if (shared) {
      PasswordWidget::Options options;
      options.hintText = QString();
      options.objectName = QStringLiteral("cvAbAddPassword");
      auto *password = new PasswordWidget(ctx, options, content);
      // The form puts its own label in the first column, so the widget's built-in title is hidden.
      if (auto *title = password->findChild<QLabel *>(QStringLiteral("cvFieldTitle"))) title->hide();
      passwordEdit = password->edit();
      grid->addWidget(addDialogLabel(translate(ctx, QStringLiteral("Password")), content), row, 0);
      grid->addWidget(password, row++, 1);
    }

    auto *note = new QPlainTextEdit(content);
    note->setObjectName(QStringLiteral("cvAbAddNote"));
    note->setTabChangesFocus(true);
    const int line = note->fontMetrics().lineSpacing();
    note->setMaximumHeight(3 * line + 12);
    auto *counter = new QLabel(QStringLiteral("0/%1").arg(kAbNoteMaxLength), content);
    counter->setObjectName(QStringLiteral("cvAbAddNoteCounter"));
    counter->setAlignment(Qt::AlignRight);
    // Cuts the note to the limit and updates the counter: pasting 5 characters after 298 gives
    // 303, which is cut to 300, and the counter reads 300/300. The blocker keeps setPlainText from
    // calling this handler again; the cursor must be moved because setPlainText puts it back at
    // the start.
    QObject::connect(note, &QPlainTextEdit::textChanged, note, [note, counter] {
      QString text = note->toPlainText();
      if (text.size() > kAbNoteMaxLength) {
        QSignalBlocker block(note);
        note->setPlainText(text.left(kAbNoteMaxLength));
        note->moveCursor(QTextCursor::End);
        text = note->toPlainText();
      }
      counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kAbNoteMaxLength));
    });
    grid->addWidget(addDialogLabel(translate(ctx, QStringLiteral("Note")), content), row, 0, Qt::AlignTop);
    auto *noteBox = new QVBoxLayout;
    noteBox->addWidget(note);
    noteBox->addWidget(counter);
    grid->addLayout(noteBox, row++, 1);

    if (!offeredTags.isEmpty()) {
      col->addWidget(addDialogLabel(translate(ctx, QStringLiteral("Tags")), content));
      auto *chips = new QWidget(content);
      auto *flow = new FlowLayout(chips);
      for (const QString &tag : offeredTags) flow->addWidget(tagPicker(ctx, model, tag, selected, chips));
      col->addWidget(chips);
    }
    if (shared) {
      auto *warning = new QLabel(translate(ctx, QStringLiteral("share_warning_tip")), content);
      warning->setObjectName(QStringLiteral("cvAbShareWarning"));
      warning->setTextFormat(Qt::PlainText);
      warning->setWordWrap(true);
      col->addWidget(warning);
    }
    QProgressBar *busy = addDialogBusyBar(content);
    col->addWidget(busy);

    // Weak pointers, since submit's coroutine can resume after the dialog or the window has been
    // destroyed.
    QPointer<DialogTextField> idField(id);
    QPointer<QLineEdit> aliasEdit(alias);
    QPointer<QPlainTextEdit> noteEdit(note);
    QPointer<QProgressBar> busyBar(busy);
    QPointer<cv::WindowContext> alive(&ctx);
    auto submit = [=] {
      // The visible busy bar doubles as the in-progress flag: a second Enter during the add is
      // ignored, so every path that keeps the dialog open must hide the bar again.
      if (!model || !idField || !aliasEdit || !noteEdit || (busyBar && busyBar->isVisible())) return;
      if (busyBar) busyBar->show();
      idField->setErrorText(QString());
      const QString peerId = trimID(idField->edit()->text());
      if (peerId.isEmpty()) {
        close({});
        return;
      }
      // A duplicate is caught here before the add is started; the dialog stays open with the text
      // for correction.
      if (model->idContainByCurrent(peerId)) {
        if (busyBar) busyBar->hide();
        if (alive) idField->setErrorText(translate(*alive, QStringLiteral("ID already exists")));
        return;
      }
      const QString password = shared && passwordEdit ? passwordEdit->text() : QString();
      // Captures nothing and takes everything by value: parameters are kept in the coroutine
      // frame, while captures would live in this local closure, which is gone once submit returns.
      auto run = [](QPointer<AbModel> model, QString peerId, QString alias, QString password, QStringList tags,
                    QString note, QPointer<DialogTextField> idField, QPointer<QProgressBar> busyBar,
                    OverlayDialogManager::Close close) -> QCoro::Task<> {
        if (!model) co_return;
        const std::optional<QString> error =
            co_await model->addIdToCurrent(peerId, alias, password, std::move(tags), note);
        // An empty optional means success. On an error the bar is hidden so that OK works again,
        // and the input is kept.
        if (!error) {
          close({});
          co_return;
        }
        if (busyBar) busyBar->hide();
        if (idField) idField->setErrorText(*error);
      };
      spawnLogged(run(model, peerId, aliasEdit->text().trimmed(), password, selected->value(), noteEdit->toPlainText(),
                      idField, busyBar, close),
                  QStringLiteral("add ID"));
    };
    auto cancel = [close] { close({}); };
    auto *title = new QLabel(translate(ctx, QStringLiteral("Add ID")));
    title->setTextFormat(Qt::PlainText);
    return okCancelDialog(ctx, title, content, submit, cancel,
                          {QStringLiteral("cvAddIdDialog"), QStringLiteral("cvAbAddIdOk")});
  });
}

void abAddTag(cv::WindowContext &ctx) {
  AbModel *m = nullptr;
  OverlayDialogManager *dialogs = addDialogManager(ctx, &m);
  if (!dialogs) return;
  QPointer<AbModel> model(m);
  dialogs->show([&ctx, model](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto *tip = new QLabel(translate(ctx, QStringLiteral("whitelist_sep")), content);
    tip->setTextFormat(Qt::PlainText);
    tip->setWordWrap(true);
    col->addWidget(tip);
    auto *field = new QLineEdit(content);
    field->setObjectName(QStringLiteral("cvAbAddTagField"));
    field->setInputMethodHints(Qt::ImhMultiLine);
    autofocusWhenShown(field);
    col->addWidget(field);
    QProgressBar *busy = addDialogBusyBar(content);
    col->addWidget(busy);

    QPointer<QLineEdit> edit(field);
    QPointer<QProgressBar> busyBar(busy);
    QPointer<cv::WindowContext> alive(&ctx);
    auto submit = [alive, model, edit, busyBar, close] {
      if (!alive || !edit) return;
      if (busyBar) busyBar->show();
      const QString text = edit->text().trimmed();
      if (text.isEmpty()) {
        close({});
        return;
      }
      const QStringList tags = splitTypedTags(text);
      // One reserved name refuses the whole input, so for "work, Untagged" neither tag is added.
      // The dialog stays open for a correction.
      const QString reserved = reservedTagAmong(tags, translate(*alive, kUntaggedTag));
      if (!reserved.isEmpty()) {
        ToastPrompt toast;
        toast.text = QStringLiteral("Tag name cannot be \"") + reserved + QStringLiteral("\"");
        toast.error = true;
        SessionPrompts::of(*alive).toast(toast);
        if (busyBar) busyBar->hide();
        return;
      }
      // Not awaited: the dialog closes without waiting for the result.
      if (model) spawnLogged(model->addTags(tags), QStringLiteral("add tags"));
      close({});
    };
    auto cancel = [close] { close({}); };
    auto *title = new QLabel(translate(ctx, QStringLiteral("Add Tag")));
    title->setTextFormat(Qt::PlainText);
    return okCancelDialog(ctx, title, content, submit, cancel,
                          {QStringLiteral("cvAddTagDialog"), QStringLiteral("cvAbAddTagOk")});
  });
}
