/*
 * Builds the dialogs that change address-book data through the window's AbModel or, for tags,
 * through an action of the caller. Each public function looks up the global session object, reads
 * what it needs from the model and passes show() a builder that returns the finished dialog. OK
 * sets a shared in-progress flag, shows the busy bar and starts a coroutine, which awaits the
 * change and then closes the dialog. Only adding peers goes back to the form after a reported
 * failure. Closures hold QPointers, because window, model or widgets may disappear during an
 * await.
 */
#include "ab_dialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/address_book_tag.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_glyphs.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/flow_layout.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// A completer's list is a window of its own, outside the dialog's themed window: it takes the theme
// of the field it completes each time it shows.
class CompleterPopupTheme : public QObject {
 public:
  // The popup owns this filter as its parent, so nothing else has to delete it and it lives as
  // long as the widget it watches.
  CompleterPopupTheme(QWidget *field, QWidget *popup) : QObject(popup), field_(field) { popup->installEventFilter(this); }

 protected:
  // Compares the field's theme with the one last applied and restyles the popup only on a change.
  // Returns false so that the popup still handles its own Show event.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show && field_) {
      const bool dark = MyTheme::isDark(field_);
      if (dark != appliedDark_) {
        appliedDark_ = dark;
        MyTheme::applyTo(static_cast<QWidget *>(watched), dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
      }
    }
    return false;
  }

 private:
  QPointer<QWidget> field_;
  // Empty until the first show. An empty optional differs from both true and false, so the first
  // show applies a theme in either case.
  std::optional<bool> appliedDark_;
};


using nlohmann::json;

// The window's global session object and its book model, or nothing (logged) without them.
std::shared_ptr<FFI> abDialogsGlobal(cv::WindowContext &ctx, const char *what) {
  // `what` names the dialog in the log line. The caller holds the returned shared pointer, which
  // keeps the session object alive while the dialog is set up.
  auto global = ctx.registry().find<FFI>();
  if (!global || !global->abModel()) {
    cv::log(QStringLiteral("%1: no global session object").arg(QString::fromLatin1(what)));
    return nullptr;
  }
  return global;
}

void abToast(cv::WindowContext &ctx, const QString &text, bool error) {
  ToastPrompt toast;
  toast.text = text;
  toast.error = error;
  SessionPrompts::of(ctx).toast(toast);
}

QProgressBar *abBusyBar(QWidget *parent) {
  auto *bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("cvAbBusy"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->hide();
  return bar;
}

QLabel *abPlainLabel(const QString &text, QWidget *parent = nullptr) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// A centred title row: a small icon in the accent colour, then the text.
QWidget *abIconTitle(const QIcon &icon, const QString &text) {
  auto *title = new QWidget;
  auto *row = new QHBoxLayout(title);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The equal stretches at both ends of the row keep icon and text centred at any width.
  row->addStretch();
  auto *glyph = new QLabel(title);
  glyph->setObjectName(QStringLiteral("cvAbTitleIcon"));
  glyph->setPixmap(icon.pixmap(20, 20));
  row->addWidget(glyph);
  row->addWidget(abPlainLabel(text, title));
  row->addStretch();
  return title;
}

QWidget *abShareWarning(cv::WindowContext &ctx, QWidget *parent) {
  auto *line = new QWidget(parent);
  line->setObjectName(QStringLiteral("cvAbShareWarning"));
  auto *row = new QHBoxLayout(line);
  row->setContentsMargins(0, 10, 0, 10);
  row->setSpacing(4);
  auto *icon = new QLabel(line);
  icon->setPixmap(line->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto *tip = abPlainLabel(translate(ctx, QStringLiteral("share_warning_tip")), line);
  QFont f = tip->font();
  f.setPointSize(9);
  tip->setFont(f);
  tip->setWordWrap(true);
  row->addWidget(tip, 1);
  return line;
}

// The records a peer is added with: its plain form without what only this device may know.
QList<json> abRecordsOf(const QList<Peer> &peers) {
  QList<json> out;
  for (const Peer &p : peers) {
    // Dumps and parses again to get a plain json value. With exceptions off, a failed parse yields
    // a discarded value, which is not an object, so that peer is skipped and the rest still go
    // through.
    json record = json::parse(p.toJson().dump(), nullptr, false);
    if (!record.is_object()) continue;
    // Erasing by key does nothing when the key is absent, so a record without these fields passes
    // through unchanged.
    record.erase("password");
    record.erase("hash");
    out << std::move(record);
  }
  return out;
}

// Adds the records and shows the outcome as a toast. Returns true only when the model reported no
// error and the window still exists; the dialog uses this to decide whether to close. All
// parameters are by value, since the coroutine can run on after its caller has returned.
QCoro::Task<bool> addRecordsToAb(QPointer<cv::WindowContext> alive, QPointer<AbModel> model, QList<json> records,
                                 QString name) {
  if (!model) co_return false;
  const std::optional<QString> error = co_await model->addPeersTo(std::move(records), name);
  if (!alive) co_return false;
  if (!error) {
    abToast(*alive, translate(*alive, QStringLiteral("Successful")), false);
    co_return true;
  }
  abToast(*alive, *error, true);
  co_return false;
}

}  // namespace

void editAbTagDialog(cv::WindowContext &ctx, QStringList tags, AbTagsChosen onChosen) {
  const auto global = abDialogsGlobal(ctx, "edit tag dialog");
  if (!global) return;
  QPointer<AbModel> model = global->abModel();
  const QStringList bookTags = model->currentAbTags();
  auto chosen = std::make_shared<cv::Observable<QStringList>>();
  chosen->set(tags);
  sessionDialogs(*global).show([&ctx, model, bookTags, chosen, onChosen](std::function<void()>,
                                                                          OverlayDialogManager::Close close, QWidget *) {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 8, 0, 8);
    auto *chips = new QWidget(content);
    auto *flow = new FlowLayout(chips);
    for (const QString &tag : bookTags) flow->addWidget(tagPicker(ctx, model, tag, chosen, chips));
    col->addWidget(chips);
    QProgressBar *busy = abBusyBar(content);
    col->addWidget(busy);

    QPointer<QProgressBar> busyBar(busy);
    // Held by shared pointer so that all copies of submit see one flag; a plain captured bool
    // would be copied with the closure. Nothing resets it here, because a finished run closes the
    // dialog.
    auto inProgress = std::make_shared<bool>(false);
    auto submit = [chosen, onChosen, close, busyBar, inProgress] {
      if (*inProgress) return;
      *inProgress = true;
      if (busyBar) busyBar->show();
      // Captures nothing, so the action and the list live in the coroutine frame and outlast
      // submit. An empty action is skipped and the dialog just closes.
      auto run = [](AbTagsChosen action, QStringList list, OverlayDialogManager::Close close) -> QCoro::Task<> {
        if (action) co_await action(std::move(list));
        close({});
      };
      spawnLogged(run(onChosen, chosen->value(), close), QStringLiteral("edit tag dialog"));
    };
    auto cancel = [close] { close({}); };
    return okCancelDialog(ctx, abPlainLabel(translate(ctx, QStringLiteral("Edit Tag"))), content, submit, cancel,
                          {QStringLiteral("cvEditAbTagDialog"), QStringLiteral("cvAbTagsOk")});
  });
}

void addPeersToAbDialog(cv::WindowContext &ctx, QList<Peer> peers) {
  const auto global = abDialogsGlobal(ctx, "add to address book dialog");
  if (!global) return;
  QPointer<AbModel> model = global->abModel();
  QPointer<cv::WindowContext> alive(&ctx);
  const QList<json> records = abRecordsOf(peers);
  // With the personal book as the only one there is nothing to choose, so the add starts without a
  // dialog and a toast reports the result.
  if (model->addressBooks().size() == 1 && model->current()->isPersonal()) {
    spawnLogged(addRecordsToAb(alive, model, records, model->currentName.value()), QStringLiteral("add to address book"));
    return;
  }
  // Only writable books are offered. With A and B writable and A current, the address-book tab
  // leaves just B, while any other tab offers both and preselects A.
  QStringList offered = model->addressBooksCanWrite();
  if (global->peerTabModel() && global->peerTabModel()->currentTab() == int(PeerTabIndex::ab))
    offered.removeAll(model->currentName.value());
  if (offered.isEmpty()) {
    cv::log(QStringLiteral("no address book to add peers to, should not happen"));
    return;
  }
  // Prefers the current book and falls back to the first one offered; first() relies on the
  // emptiness check above.
  auto chosenBook = std::make_shared<QString>(offered.contains(model->currentName.value()) ? model->currentName.value()
                                                                                           : offered.first());
  sessionDialogs(*global).show([&ctx, alive, model, offered, chosenBook, records](
                                   std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto *books = new QComboBox(content);
    books->setObjectName(QStringLiteral("cvAbBookChoice"));
    // Editable so that typing can filter the books; NoInsert keeps the typed text from becoming a
    // new entry when Enter is pressed.
    books->setEditable(true);
    books->setInsertPolicy(QComboBox::NoInsert);
    // The list shows the translated name, while the item data keeps the real name that the model
    // is called with.
    for (const QString &name : offered) books->addItem(model->translatedName(name), name);
    // Matches anywhere in the name, so "off" finds "Head office".
    books->completer()->setFilterMode(Qt::MatchContains);
    books->completer()->setCompletionMode(QCompleter::PopupCompletion);
    new CompleterPopupTheme(books, books->completer()->popup());
    // Runs before the signal is connected, which is fine as chosenBook already holds this value.
    // The index fits because the items were added in the order of `offered`.
    books->setCurrentIndex(int(offered.indexOf(*chosenBook)));
    QObject::connect(books, &QComboBox::currentIndexChanged, books, [books, chosenBook](int index) {
      // An index of -1 means that no item is selected; the last real choice is kept.
      if (index >= 0) *chosenBook = books->itemData(index).toString();
    });
    // The chooser takes the keyboard with its text selected: typing replaces it and narrows the
    // books at once.
    books->lineEdit()->selectAll();
    autofocusWhenShown(books);
    col->addWidget(books);
    QProgressBar *busy = abBusyBar(content);
    col->addWidget(busy);

    QPointer<QComboBox> choice(books);
    QPointer<QProgressBar> busyBar(busy);
    auto inProgress = std::make_shared<bool>(false);
    auto submit = [alive, model, records, chosenBook, choice, busyBar, inProgress, close] {
      if (!alive || !model || !choice || *inProgress) return;
      const QString typed = choice->currentText();
      // Typing can change the text without changing the selected item, so the two are compared
      // before anything is added. With "Work" chosen and "Wor" left in the field, the add is
      // refused with a toast; the flag is not set yet, so OK can be pressed again.
      if (typed != model->translatedName(*chosenBook)) {
        abToast(*alive, QStringLiteral("illegal address book name: ") + typed, true);
        return;
      }
      *inProgress = true;
      if (busyBar) busyBar->show();
      auto run = [](QPointer<cv::WindowContext> alive, QPointer<AbModel> model, QList<json> records, QString name,
                    OverlayDialogManager::Close close, QPointer<QProgressBar> busyBar,
                    std::shared_ptr<bool> inProgress) -> QCoro::Task<> {
        const bool added = co_await addRecordsToAb(alive, model, std::move(records), std::move(name));
        // A failure leaves the dialog open, and clearing the flag and hiding the bar lets the user
        // retry or pick another book. The flag is shared and the bar is a checked QPointer, so
        // both steps still work if close() has removed the widgets.
        if (added) close({});
        *inProgress = false;
        if (busyBar) busyBar->hide();
      };
      spawnLogged(run(alive, model, records, *chosenBook, close, busyBar, inProgress), QStringLiteral("add to address book"));
    };
    auto cancel = [close] { close({}); };
    QWidget *title = abIconTitle(addressBookGlyph(QColor::fromRgba(MyTheme::kAccent)), translate(ctx, QStringLiteral("Add to address book")));
    return okCancelDialog(ctx, title, content, submit, cancel, {QStringLiteral("cvAddPeersToAbDialog"),
                          QStringLiteral("cvAbAddOk")});
  });
}

void editAbPeerNoteDialog(cv::WindowContext &ctx, const QString &id) {
  const auto global = abDialogsGlobal(ctx, "edit note dialog");
  if (!global) return;
  QPointer<AbModel> model = global->abModel();
  const QString note = model->getPeerNote(id);
  sessionDialogs(*global).show([&ctx, model, id, note](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(abPlainLabel(translate(ctx, QStringLiteral("Note")), content));
    // Cut here because the handler below is not connected yet and does not see the initial text.
    auto *field = new QPlainTextEdit(note.left(kAbNoteMaxLength), content);
    field->setObjectName(QStringLiteral("cvAbNoteField"));
    field->setTabChangesFocus(true);
    field->moveCursor(QTextCursor::End);  // typing goes on from the end of the note
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line + 12);
    field->setMaximumHeight(3 * line + 12);
    // The field takes no more than the limit, wherever the text comes from (typing or pasting).
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field] {
      const QString text = field->toPlainText();
      if (text.size() <= kAbNoteMaxLength) return;
      // Keeps the caret where the user works: typing at position 10 of a full note gives 301
      // characters with the caret at 11; the last character is cut and the caret returns to 11.
      // The position must be read before setPlainText, which resets it, and limited to 300, since
      // a paste can leave it beyond the cut text. The blocker stops setPlainText from re-entering
      // this handler.
      QTextCursor cursor = field->textCursor();
      const int at = qMin(cursor.position(), kAbNoteMaxLength);
      QSignalBlocker block(field);
      field->setPlainText(text.left(kAbNoteMaxLength));
      cursor = field->textCursor();
      cursor.setPosition(at);
      field->setTextCursor(cursor);
    });
    autofocusWhenShown(field);
    col->addWidget(field);
    QProgressBar *busy = abBusyBar(content);
    col->addWidget(busy);

    QPointer<QPlainTextEdit> edit(field);
    QPointer<QProgressBar> busyBar(busy);
    auto inProgress = std::make_shared<bool>(false);
    auto submit = [model, id, edit, busyBar, inProgress, close] {
      if (!edit || *inProgress) return;
      *inProgress = true;
      if (busyBar) busyBar->show();
      auto run = [](QPointer<AbModel> model, QString id, QString text, OverlayDialogManager::Close close) -> QCoro::Task<> {
        if (model) co_await model->changeNote(id, text);
        close({});
      };
      spawnLogged(run(model, id, edit->toPlainText(), close), QStringLiteral("edit note"));
    };
    auto cancel = [close] { close({}); };
    return okCancelDialog(ctx, abPlainLabel(translate(ctx, QStringLiteral("Edit note"))), content, submit, cancel,
                          {QStringLiteral("cvEditAbPeerNoteDialog"), QStringLiteral("cvAbNoteOk")});
  });
}

void setSharedAbPasswordDialog(cv::WindowContext &ctx, const QString &abName, const Peer &peer) {
  const auto global = abDialogsGlobal(ctx, "shared password dialog");
  if (!global) return;
  QPointer<AbModel> model = global->abModel();
  // Decides the title and whether there is a Remove button. The stored password itself is not put
  // into the field, and `peer` is only a reference, so the ID is copied for the closures that run
  // later.
  const bool hasPassword = !peer.password.isEmpty();
  const bool personal = model->current()->isPersonal();
  const QString peerId = peer.id;
  QPointer<cv::WindowContext> alive(&ctx);
  sessionDialogs(*global).show([&ctx, alive, model, abName, peerId, hasPassword, personal](
                                   std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    PasswordWidget::Options options;
    options.autofocus = true;
    options.hintText = QString();
    options.objectName = QStringLiteral("cvAbSharedPassword");
    auto *password = new PasswordWidget(ctx, options, content);
    col->addWidget(password);
    if (!personal) col->addWidget(abShareWarning(ctx, content));
    QProgressBar *busy = abBusyBar(content);
    col->addWidget(busy);

    QPointer<QLineEdit> edit(password->edit());
    QPointer<QProgressBar> busyBar(busy);
    auto inProgress = std::make_shared<bool>(false);
    // Serves both OK and Remove: a text sets or changes the password, an empty one removes it. The
    // flag covers both buttons, so Remove cannot start while a save is running.
    auto save = [alive, model, abName, peerId, busyBar, inProgress, close](QString value) {
      if (*inProgress) return;
      *inProgress = true;
      if (busyBar) busyBar->show();
      auto run = [](QPointer<cv::WindowContext> alive, QPointer<AbModel> model, QString abName, QString peerId,
                    QString value, OverlayDialogManager::Close close) -> QCoro::Task<> {
        const bool ok = model ? co_await model->changeSharedPassword(abName, peerId, value) : false;
        if (ok && alive) abToast(*alive, translate(*alive, QStringLiteral("Successful")), false);
        close({});
      };
      spawnLogged(run(alive, model, abName, peerId, std::move(value), close), QStringLiteral("shared password"));
    };
    auto submit = [edit, save] {
      // Needed besides the disabled OK button, because the frame also gets submit through
      // onSubmit; without the check, submitting an empty field would count as a removal.
      if (edit && !edit->text().isEmpty()) save(edit->text());
    };
    auto cancel = [close] { close({}); };
    QList<QWidget *> actions;
    actions << dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel));
    if (hasPassword) {
      DialogButtonOptions removeOptions = filledAction(
          [save] { save(QString()); }, QStringLiteral("QPushButton { background: #E53935; border-color: #E53935; color: white; }"));
      removeOptions.icon = deleteGlyph(Qt::white);
      auto *remove = dialogButton(ctx, QStringLiteral("Remove"), removeOptions);
      remove->setObjectName(QStringLiteral("cvAbSharedPasswordRemove"));
      actions << remove;
    }
    QPushButton *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction(submit));
    ok->setObjectName(QStringLiteral("cvAbSharedPasswordOk"));
    // The field starts empty, so OK starts disabled and follows the text from then on.
    ok->setEnabled(false);
    actions << ok;
    QObject::connect(password->edit(), &QLineEdit::textChanged, ok,
                     [ok](const QString &text) { ok->setEnabled(!text.isEmpty()); });

    // The frame is filled in directly, since the button row varies: Cancel and OK, with Remove
    // between them when the peer has a password.
    CustomAlertDialog::Options frame;
    frame.title = abIconTitle(keyGlyph(QColor::fromRgba(MyTheme::kAccent)),
                              translate(ctx, hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password")));
    frame.content = content;
    frame.actions = actions;
    frame.onSubmit = submit;
    frame.onCancel = cancel;
    submitFromContent(content);
    auto *dialog = new CustomAlertDialog(frame);
    dialog->setObjectName(QStringLiteral("cvSetSharedAbPasswordDialog"));
    return dialog;
  });
}
