/*
 * Builds the meeting-invitation dialogs: the entry button, the new-meeting form, the service
 * settings and the setup help. The form keeps what the user enters in members of NewMeetingDialog,
 * and rebuild() remakes the views from them as one of three faces: not configured, form, or
 * success. Sending runs as a coroutine that may outlive the dialog, so it works on copies and
 * guarded pointers and reports back through the same members. The settings dialog writes the
 * service URL and token as local options, and the new-meeting dialog rebuilds after it closes. The
 * dialogs are shown by the manager of the global session object, and without one the show
 * functions return a finished future.
 */
#include "meeting_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/launch_url.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/widgets/action_icon.h"
#include "log.h"
#include "models/native_model.h"
#include "models/meeting_service.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

#ifndef CORVANE_MEETING_SCRIPT_HOME
// A build may define its own address, but it must be a string literal, because the help dialog
// passes it to QStringLiteral.
#define CORVANE_MEETING_SCRIPT_HOME "https://script.google.com/home"
#endif

namespace {

const QColor kMeetingBlue(0x4A, 0x7A, 0xBD);
const QString kDefaultMeetingTitle = QStringLiteral("Remote support TAVERON");

// Takes minutes since midnight and pads both parts to two digits: 615 gives "10:15" and 5 gives
// "00:05".
QString hhmm(int m) {
  return QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

// Plain text is forced so that markup characters in links, error messages and translations show as
// they are instead of being read as rich text.
QLabel *meetingLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The label serves as placeholder and as tooltip, so the field can still be identified once text
// has replaced the placeholder. The object name is a fixed identifier, independent of the
// translation.
QLineEdit *meetingField(const QString &label, const QString &name, QWidget *parent) {
  auto *edit = new QLineEdit(parent);
  edit->setPlaceholderText(label);
  edit->setObjectName(name);
  edit->setToolTip(label);
  return edit;
}

// Returns null, after logging, when the registry holds no FFI object. Callers must test for it;
// the show functions here then return a ready future holding an invalid QVariant, the same kind of
// answer as a cancelled dialog.
OverlayDialogManager *meetingDialogs(cv::WindowContext &ctx) {
  auto ffi = ctx.registry().find<FFI>();
  if (!ffi) {
    cv::log(QStringLiteral("meeting: no global session object to show the dialog"));
    return nullptr;
  }
  return &sessionDialogs(*ffi);
}

QWidget *scrollable(QWidget *content) {
  auto *scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // a frame for the content: Tab goes to what it holds
  scroll->setWidget(content);
  // The minimum height follows the content up to a cap: a hint of 300 asks for 308, while a hint
  // of 900 stops at 560 and the rest scrolls. The scroll area owns the content from setWidget on.
  scroll->setMinimumSize(420, qMin(560, content->sizeHint().height() + 8));
  return scroll;
}

// The new-meeting dialog's state and views; it rebuilds its content whenever its state changes.
class NewMeetingDialog : public QWidget {
 public:
  // Sets up the parts that last as long as the dialog: heading, body layout and button row. The
  // state must be filled in before the closing rebuild(), which reads the clients, date, start and
  // title to create the fields.
  NewMeetingDialog(cv::WindowContext &ctx, OverlayDialogManager::Close close) : ctx_(&ctx), close_(std::move(close)) {
    setObjectName(QStringLiteral("cvNewMeetingDialog"));
    clients_ = MeetingService::loadClients(ctx);
    const auto [date, minutes] = proposedMeetingStart(QDateTime::currentDateTime());
    date_ = date;
    startMinutes_ = minutes;
    title_ = tr(kDefaultMeetingTitle);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    heading_ = meetingLabel(QString(), this);
    QFont f = heading_->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    heading_->setFont(f);
    col->addWidget(heading_);
    body_ = new QVBoxLayout;
    col->addLayout(body_);
    buttons_ = new QHBoxLayout;
    // This stretch stays at index 0 of the row for the dialog's whole life and pushes the buttons
    // to the right; rebuild() relies on that position.
    buttons_->addStretch();
    col->addLayout(buttons_);
    rebuild();
  }

 private:
  // Hides QObject::tr so that texts go through translate() with this window's context. Once the
  // window context is gone the text comes back untranslated.
  QString tr(const QString &text) const { return ctx_ ? translate(*ctx_, text) : text; }
  bool configured() const { return ctx_ && MeetingService::isConfigured(*ctx_); }
  // Both the button's enabled state and send() itself use this test, so a send in progress, a
  // blank email or a missing configuration stops either path. An email of spaces only counts as
  // blank.
  bool canSend() const { return !sending_ && !email_.trimmed().isEmpty() && configured(); }

  // Empties a layout and its nested layouts. Widgets go through deleteLater() because a rebuild
  // often starts in a signal of one of them, such as the client box or the send button, which must
  // survive until its handler returns. For a nested layout the item is the layout itself, so it is
  // emptied first and then deleted.
  void clear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
      if (QWidget *w = item->widget()) w->deleteLater();
      if (QLayout *l = item->layout()) clear(l);
      delete item;
    }
  }

  // Appends to the button row, so buttons stand from left to right in the order of the calls.
  // Labels are passed untranslated, unlike those of the body, which go through tr() first.
  QPushButton *button(const QString &label, bool outlined, std::function<void()> run, const QString &name) {
    auto *b = dialogButton(*ctx_, label, outlined ? outlinedAction(std::move(run)) : filledAction(std::move(run)));
    b->setObjectName(name);
    buttons_->addWidget(b);
    return b;
  }

  // Replaces the body and the buttons to match the current state. The missing configuration is
  // tested first, so it hides even a result; then a result wins over the form. Text typed by the
  // user survives because the edit handlers copy it into members as it changes, and a new field
  // must do the same.
  void rebuild() {
    if (!ctx_) return;
    clear(body_);
    // Removes everything after the stretch at index 0, always taking index 1 as the remaining
    // items move down.
    while (buttons_->count() > 1) {
      QLayoutItem *item = buttons_->takeAt(1);
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    heading_->setText(tr(result_ ? QStringLiteral("Invitation sent") : QStringLiteral("New meeting")));
    if (!configured()) {
      body_->addWidget(meetingLabel(tr(QStringLiteral("Meeting service not configured")), this));
      button(QStringLiteral("Close"), true, [this] { close_({}); }, QStringLiteral("cvMeetingClose"));
      button(QStringLiteral("Help"), true, [this] { if (ctx_) showMeetingHelpDialog(*ctx_); },
             QStringLiteral("cvMeetingHelp"));
      button(QStringLiteral("Configure"), false, [this] {
        if (!ctx_) return;
        QPointer<NewMeetingDialog> self(this);
        // Rebuilds whatever the settings dialog answered, since configured() reads the state
        // afresh: after a save the form appears, after a cancel the same message returns. Passing
        // this as context ties the continuation to the dialog's life.
        showMeetingSettingsDialog(*ctx_).then(this, [self](const QVariant &) {
          if (self) self->rebuild();
        });
      }, QStringLiteral("cvMeetingConfigure"));
      return;
    }
    if (result_) {
      buildSuccess();
      return;
    }
    buildForm();
  }

  // Shown once result_ is set. Nothing clears it afterwards, so another invitation needs a new
  // dialog.
  void buildSuccess() {
    auto *row = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(24, 24));
    row->addWidget(icon);
    row->addWidget(meetingLabel(tr(QStringLiteral("Invitation sent")), this), 1);
    body_->addLayout(row);
    if (!result_->meetLink.isEmpty()) {
      body_->addWidget(meetingLabel(tr(QStringLiteral("Meeting link")), this));
      auto *link = meetingLabel(result_->meetLink, this);
      link->setObjectName(QStringLiteral("cvMeetingLink"));
      link->setTextInteractionFlags(Qt::TextSelectableByMouse);
      body_->addWidget(link);
    }
    // The button handlers capture their own copy and so do not depend on result_ when they run.
    const MeetingResult r = *result_;
    button(QStringLiteral("Close"), false, [this] { close_({}); }, QStringLiteral("cvMeetingClose"));
    button(QStringLiteral("Copy to clipboard"), true, [this, r] {
      // A result without a meeting link still gives something to copy: the link of the calendar
      // event.
      QApplication::clipboard()->setText(r.meetLink.isEmpty() ? r.htmlLink : r.meetLink);
      if (ctx_) showToast(*ctx_, tr(QStringLiteral("Copied")));
    }, QStringLiteral("cvMeetingCopy"));
    if (!r.htmlLink.isEmpty())
      button(QStringLiteral("Open event"), true, [r] { launchUrl(r.htmlLink); }, QStringLiteral("cvMeetingOpenEvent"));
  }

  // Creates fresh fields from the members and wires each one back to them. The form starts without
  // a parent; the scroll area takes it over at the end.
  void buildForm() {
    auto *form = new QWidget;
    auto *col = new QVBoxLayout(form);
    col->setContentsMargins(0, 0, 0, 0);
    if (sending_) {
      auto *bar = new QProgressBar(form);
      // An empty range makes the bar a busy indicator, as the call reports no progress.
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedHeight(2);
      col->addWidget(bar);
    }
    auto *name = meetingField(tr(QStringLiteral("Name")), QStringLiteral("cvMeetingName"), form);
    auto *email = meetingField(tr(QStringLiteral("Email")), QStringLiteral("cvMeetingEmail"), form);
    auto *id = meetingField(tr(QStringLiteral("TAVERON ID")), QStringLiteral("cvMeetingId"), form);
    // The saved clients; the add button stands here even while none is saved.
    if (!clients_.isEmpty()) {
      auto *label = meetingLabel(tr(QStringLiteral("Saved clients")), form);
      QFont lf = label->font();
      lf.setPointSize(12);
      lf.setWeight(QFont::DemiBold);
      label->setFont(lf);
      col->addWidget(label);
    }
    auto *clientRow = new QHBoxLayout;
    if (!clients_.isEmpty()) {
      auto *combo = new QComboBox(form);
      combo->setObjectName(QStringLiteral("cvMeetingClients"));
      combo->setPlaceholderText(tr(QStringLiteral("Client")));
      for (const MeetingClient &c : clients_) combo->addItem(c.label());
      // Index -1, meaning no client chosen, makes the box show its placeholder.
      combo->setCurrentIndex(selectedClient_);
      // activated fires only on a choice by the user, so setting the index above cannot call
      // selectClient() and start another rebuild.
      connect(combo, &QComboBox::activated, this, [this](int index) { selectClient(index); });
      clientRow->addWidget(combo, 1);
    } else {
      clientRow->addStretch();
    }
    auto *add = new QToolButton(form);
    add->setObjectName(QStringLiteral("cvMeetingAddClient"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(tr(QStringLiteral("Add this client")));
    connect(add, &QToolButton::clicked, this, [this] { saveClient(); });
    clientRow->addWidget(add);
    // Deleting acts on the chosen client, so the button exists only while one is chosen.
    if (selectedClient_ >= 0) {
      auto *del = new QToolButton(form);
      del->setObjectName(QStringLiteral("cvMeetingDeleteClient"));
      del->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
      del->setToolTip(tr(QStringLiteral("Delete")));
      connect(del, &QToolButton::clicked, this, [this] { deleteClient(); });
      clientRow->addWidget(del);
    }
    col->addLayout(clientRow);
    name->setText(name_);
    email->setText(email_);
    id->setText(id_);
    // textEdited reports typing but not setText(), so filling the fields from the members does not
    // echo back into them.
    connect(name, &QLineEdit::textEdited, this, [this](const QString &t) { name_ = t; });
    connect(email, &QLineEdit::textEdited, this, [this](const QString &t) {
      // Only a change between blank and filled affects the button and the hint. Typing "a" into an
      // empty field refreshes them; going on to "ab" does not.
      const bool wasEmpty = email_.trimmed().isEmpty();
      email_ = t;
      if (wasEmpty != email_.trimmed().isEmpty()) refreshSendState();
    });
    connect(id, &QLineEdit::textEdited, this, [this](const QString &t) { id_ = t; });
    col->addWidget(name);
    col->addWidget(email);
    col->addWidget(id);

    col->addWidget(meetingLabel(tr(QStringLiteral("Date and time")), form));
    auto *when = new QHBoxLayout;
    auto *date = new QDateEdit(date_, form);
    date->setObjectName(QStringLiteral("cvMeetingDate"));
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    date->setMinimumDate(QDate::currentDate());
    // Dates run from today to December 31 of the second year after the current one.
    date->setMaximumDate(QDate(QDate::currentDate().year() + 2, 12, 31));
    connect(date, &QDateEdit::dateChanged, this, [this](const QDate &d) { date_ = d; });
    when->addWidget(date, 2);
    auto *time = new QComboBox(form);
    time->setObjectName(QStringLiteral("cvMeetingTime"));
    for (int m = 0; m < 24 * 60; m += 15) time->addItem(hhmm(m), m);
    // Entries lie 15 minutes apart from midnight, so an entry's index is its minute divided by 15:
    // 600 gives index 40, "10:00". Changing the step means changing this division too.
    time->setCurrentIndex(startMinutes_ / 15);
    connect(time, &QComboBox::activated, this, [this, time](int i) { startMinutes_ = time->itemData(i).toInt(); });
    when->addWidget(time, 1);
    col->addLayout(when);

    col->addWidget(meetingLabel(tr(QStringLiteral("Duration (minutes)")), form));
    auto *duration = new QComboBox(form);
    duration->setObjectName(QStringLiteral("cvMeetingDuration"));
    for (int m : {30, 45, 60, 90, 120}) duration->addItem(QString::number(m), m);
    // Looks the length up by its stored number; the initial 60 is the third entry, index 2. A
    // default outside the list would leave the box with no selection.
    duration->setCurrentIndex(duration->findData(minutes_));
    connect(duration, &QComboBox::activated, this, [this, duration](int i) { minutes_ = duration->itemData(i).toInt(); });
    col->addWidget(duration);

    auto *title = meetingField(tr(QStringLiteral("Title")), QStringLiteral("cvMeetingTitle"), form);
    title->setText(title_);
    connect(title, &QLineEdit::textEdited, this, [this](const QString &t) { title_ = t; });
    col->addWidget(title);
    auto *notes = new QPlainTextEdit(form);
    notes->setObjectName(QStringLiteral("cvMeetingNotes"));
    notes->setPlaceholderText(tr(QStringLiteral("Notes (optional)")));
    notes->setTabChangesFocus(true);  // Tab goes on through the dialog, as in its other fields
    notes->setPlainText(notes_);
    notes->setFixedHeight(notes->fontMetrics().lineSpacing() * 3 + 12);
    // textChanged also fires for setPlainText(), unlike the line edits' textEdited, so it is
    // connected after the notes are filled in.
    connect(notes, &QPlainTextEdit::textChanged, this, [this, notes] { notes_ = notes->toPlainText(); });
    col->addWidget(notes);

    // The hint is created even when an email is present, because refreshSendState() only shows or
    // hides it. The error label below exists only after a failed send.
    hint_ = meetingLabel(tr(QStringLiteral("Enter the client's email")), form);
    hint_->setObjectName(QStringLiteral("cvMeetingEmailHint"));
    hint_->setStyleSheet(QStringLiteral("color: #FF9800; font-size: 12pt;"));
    col->addWidget(hint_);
    if (error_) {
      auto *error = meetingLabel(*error_, form);
      error->setObjectName(QStringLiteral("cvMeetingError"));
      error->setStyleSheet(QStringLiteral("color: #E53935; font-size: 12pt;"));
      col->addWidget(error);
    }
    body_->addWidget(scrollable(form));
    button(QStringLiteral("Cancel"), true, [this] { close_({}); }, QStringLiteral("cvMeetingCancel"));
    send_ = button(QStringLiteral("Send invitation"), false, [this] { send(); }, QStringLiteral("cvMeetingSend"));
    // Must come after send_ and hint_ point at the new widgets, as it sets the state of both.
    refreshSendState();
    // With no email yet the user starts at the name; otherwise, as after choosing a client, at the
    // email. While sending, the focus is left alone.
    if (!sending_) autofocusWhenShown(email_.isEmpty() ? name : email);
  }

  // The pointers are guarded because the other two faces have no send button or hint, and the old
  // ones are deleted when the form is replaced.
  void refreshSendState() {
    if (send_) send_->setEnabled(canSend());
    if (hint_) hint_->setVisible(email_.trimmed().isEmpty());
  }

  void selectClient(int index) {
    if (index < 0 || index >= clients_.size()) return;
    selectedClient_ = index;
    const MeetingClient &c = clients_[index];
    name_ = c.name;
    email_ = c.email;
    id_ = c.id;
    // A named client also replaces the title, including one typed by hand, with the default title
    // plus " - " and the name. For a client without a name the title stays as it was.
    if (!c.name.isEmpty()) title_ = tr(kDefaultMeetingTitle) + QStringLiteral(" - ") + c.name;
    rebuild();
  }

  // Adds the client in the fields or, when the email is already listed, replaces that entry in its
  // place. The email is the key, compared trimmed and with case: "A@x" and "a@x" are two clients.
  // The whole list is then stored, and the saved entry becomes the chosen one.
  void saveClient() {
    const QString email = email_.trimmed();
    if (email.isEmpty()) {
      if (ctx_) showToast(*ctx_, tr(QStringLiteral("Enter the client's email")));
      return;
    }
    const MeetingClient client{name_.trimmed(), email, id_.trimmed()};
    int at = -1;
    for (int i = 0; i < clients_.size(); ++i)
      if (clients_[i].email == email) {
        at = i;
        break;
      }
    if (at < 0) {
      clients_ << client;
      selectedClient_ = int(clients_.size()) - 1;
    } else {
      clients_[at] = client;
      selectedClient_ = at;
    }
    spawnLogged(MeetingService::saveClients(*ctx_, clients_), QStringLiteral("meeting clients"));
    rebuild();
  }

  // Removes the client from the list and stores it. Name, email and ID stay in the form, so
  // pressing the add button would save the same client again.
  void deleteClient() {
    if (selectedClient_ < 0 || selectedClient_ >= clients_.size()) return;
    clients_.removeAt(selectedClient_);
    selectedClient_ = -1;
    spawnLogged(MeetingService::saveClients(*ctx_, clients_), QStringLiteral("meeting clients"));
    rebuild();
  }

  void send() {
    if (!canSend()) return;
    // Set before rebuild(), so that the new form shows the busy bar and a disabled send button,
    // which keeps a second click from sending twice. The previous error is dropped at the same
    // time.
    sending_ = true;
    error_.reset();
    rebuild();
    // The lambda captures nothing and takes its data as parameters by value: these are copied into
    // the coroutine's frame, while captures would belong to the lambda object, which is gone when
    // send() returns. Edits made while the call runs therefore do not change the invitation.
    auto run = [](QPointer<NewMeetingDialog> self, QPointer<cv::WindowContext> ctx, QString email, QString id,
                  int minutes, QString name, QString notes, QDateTime start, QString title) -> QCoro::Task<> {
      std::optional<MeetingResult> result;
      QString error;
      try {
        result = co_await MeetingService::create(*ctx, email, id, minutes, name, notes, start, title);
      } catch (const MeetingError &e) {
        error = e.message();
      } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
      }
      // A dialog closed meanwhile drops the outcome.
      if (!self) co_return;
      // Unlocks the form before rebuilding. On success the rebuild shows the result; on failure it
      // shows the form again with the error and the user's entries, ready for another try.
      self->sending_ = false;
      if (result) self->result_ = result;
      else self->error_ = error;
      self->rebuild();
    };
    // A blank title falls back to the default one, so clearing the field does not send an empty
    // title.
    const QString title = title_.trimmed().isEmpty() ? tr(kDefaultMeetingTitle) : title_.trimmed();
    // Splits the minutes since midnight into a time of day, 615 becoming 10:15, in the computer's
    // local time zone.
    const QDateTime start(date_, QTime(startMinutes_ / 60, startMinutes_ % 60));
    spawnLogged(run(QPointer<NewMeetingDialog>(this), ctx_, email_.trimmed(), id_.trimmed(), minutes_, name_.trimmed(),
                    notes_.trimmed(), start, title),
                QStringLiteral("meeting invitation"));
  }

  // Guarded because the window context may go away before the dialog does; the helpers test it
  // before use.
  QPointer<cv::WindowContext> ctx_;
  OverlayDialogManager::Close close_;
  QLabel *heading_ = nullptr;
  QVBoxLayout *body_ = nullptr;
  QHBoxLayout *buttons_ = nullptr;
  QPointer<QPushButton> send_;
  QPointer<QLabel> hint_;
  QList<MeetingClient> clients_;
  int selectedClient_ = -1;
  // The form's text as typed; trimming happens only when a client is saved or an invitation is
  // sent.
  QString name_, email_, id_, title_, notes_;
  QDate date_;
  int startMinutes_ = 600;
  int minutes_ = 60;
  bool sending_ = false;
  // Error and result are the outcome of the last send: a failure sets the first, a success the
  // second.
  std::optional<QString> error_;
  std::optional<MeetingResult> result_;
};

}  // namespace

// The button belongs to the given parent. Its click handler holds the window context by a guarded
// pointer, since the button may outlive it, and does nothing once it is gone.
QPushButton *buildMeetingEntry(cv::WindowContext &ctx, QWidget *parent) {
  auto *button = new QPushButton(translate(ctx, QStringLiteral("New meeting")), parent);
  button->setObjectName(QStringLiteral("cvNewMeetingEntry"));
  // Drawn, not one of the style's stock pictures: looking those up loads every image-format plug-in
  // of the toolkit, at start, for this one button.
  button->setIcon(glyphIcon(Glyph::Add, 16, kMeetingBlue));
  // The border is the same blue at half opacity. HexArgb puts the alpha in front, giving
  // "#804a7abd", so the transparency is kept in the style sheet; hovering switches to the solid
  // colour.
  QColor border = kMeetingBlue;
  border.setAlphaF(0.5);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 6px; padding: 6px;"
                                       " background: transparent; }"
                                       " QPushButton:hover { border-color: %1; }")
                            .arg(kMeetingBlue.name(), border.name(QColor::HexArgb)));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QPointer<cv::WindowContext> alive(&ctx);
  QObject::connect(button, &QPushButton::clicked, button, [alive] {
    if (alive) showNewMeetingDialog(*alive);
  });
  return button;
}

QFuture<QVariant> showNewMeetingDialog(cv::WindowContext &ctx) {
  OverlayDialogManager *dialogs = meetingDialogs(ctx);
  if (!dialogs) return QtFuture::makeReadyFuture(QVariant());
  return dialogs->show([&ctx](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    CustomAlertDialog::Options frame;
    auto *dialog = new NewMeetingDialog(ctx, close);
    frame.content = dialog;
    // Cancelling the frame closes with an empty value, just as the dialog's own close buttons do.
    frame.onCancel = [close] { close({}); };
    return new CustomAlertDialog(frame);
  });
}

// The future yields true once both options are written, and an empty value on cancel. The fields
// start with the stored URL and token.
QFuture<QVariant> showMeetingSettingsDialog(cv::WindowContext &ctx) {
  OverlayDialogManager *dialogs = meetingDialogs(ctx);
  if (!dialogs) return QtFuture::makeReadyFuture(QVariant());
  return dialogs->show([&ctx](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    DialogTextField::Options urlOptions;
    urlOptions.title = translate(ctx, QStringLiteral("Service URL"));
    urlOptions.hintText = QStringLiteral("https://script.google.com/macros/s/.../exec");
    urlOptions.objectName = QStringLiteral("cvMeetingServiceUrl");
    auto *url = new DialogTextField(urlOptions, content);
    url->edit()->setText(MeetingService::url(ctx));
    col->addWidget(url);
    auto *row = new QHBoxLayout;
    // The token is a secret: hidden, with the eye to show it.
    PasswordWidget::Options tokenOptions;
    tokenOptions.title = QStringLiteral("Service token");
    tokenOptions.hintText = QString();
    tokenOptions.objectName = QStringLiteral("cvMeetingServiceToken");
    auto *token = new PasswordWidget(ctx, tokenOptions, content);
    token->edit()->setPlaceholderText(QStringLiteral("TAVERON_TOKEN"));
    token->edit()->setText(MeetingService::token(ctx));
    row->addWidget(token, 1);
    auto *generate = new QPushButton(translate(ctx, QStringLiteral("Generate token")), content);
    generate->setObjectName(QStringLiteral("cvMeetingGenerateToken"));
    generate->setFlat(true);
    QPointer<QLineEdit> tokenEdit(token->edit());
    QObject::connect(generate, &QPushButton::clicked, content, [tokenEdit] {
      // Only fills the field; the new token is stored when the user confirms the dialog, and
      // cancelling keeps the old one.
      if (tokenEdit) tokenEdit->setText(MeetingService::randomMeetingToken());
    });
    row->addWidget(generate, 0, Qt::AlignBottom);
    col->addLayout(row);
    QPointer<QLineEdit> urlEdit(url->edit());
    QPointer<cv::WindowContext> alive(&ctx);
    // Shared by the OK button and the frame's submit action. It gives up if the window or either
    // field is gone, and reads both fields before the coroutine starts, so that later edits do not
    // mix into the write.
    auto save = [alive, urlEdit, tokenEdit, close] {
      if (!alive || !urlEdit || !tokenEdit) return;
      auto run = [](QPointer<cv::WindowContext> alive, QString url, QString token,
                    OverlayDialogManager::Close close) -> QCoro::Task<> {
        co_await PlatformFFI::of(*alive).bind().mainSetLocalOption(MeetingService::kUrlKey, url);
        // The window may close during the first write, so the pointer is tested again before the
        // second. The dialog closes only after both writes, so whoever waits on it finds the URL
        // and the token stored.
        if (!alive) co_return;
        co_await PlatformFFI::of(*alive).bind().mainSetLocalOption(MeetingService::kTokenKey, token);
        if (alive) close(true);
      };
      spawnLogged(run(alive, urlEdit->text().trimmed(), tokenEdit->text().trimmed(), close),
                  QStringLiteral("meeting settings"));
    };
    CustomAlertDialog::Options frame;
    auto *title = meetingLabel(translate(ctx, QStringLiteral("Meeting service")), nullptr);
    frame.title = title;
    frame.content = content;
    auto *help = dialogButton(ctx, QStringLiteral("Help"), outlinedAction([alive] {
                                if (alive) showMeetingHelpDialog(*alive);
                              }));
    auto *ok = dialogButton(ctx, QStringLiteral("OK"), filledAction(save));
    ok->setObjectName(QStringLiteral("cvMeetingSettingsOk"));
    frame.actions = {help, dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction([close] { close({}); })), ok};
    frame.onSubmit = save;
    frame.onCancel = [close] { close({}); };
    submitFromContent(content);
    frame.minContentSize = QSize(440, 0);
    return new CustomAlertDialog(frame);
  });
}

// Shows the setup steps in a scrolling list. Opening the script page leaves this dialog open, so
// the steps can be followed beside the browser.
QFuture<QVariant> showMeetingHelpDialog(cv::WindowContext &ctx) {
  OverlayDialogManager *dialogs = meetingDialogs(ctx);
  if (!dialogs) return QtFuture::makeReadyFuture(QVariant());
  return dialogs->show([&ctx](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    const QStringList steps = {
        QStringLiteral("1. Open the start page of your script platform, sign in with your account there and create a new project."),
        QStringLiteral("2. Delete the sample code and paste the Code.gs file of tools/meeting-appsscript."),
        QStringLiteral("3. In Services, add the Google Calendar API with the identifier Calendar."),
        QStringLiteral("4. In Project settings, show appsscript.json and paste the file of the same folder."),
        QStringLiteral("5. Paste the token below in CONFIG, run setup() and accept the authorization."),
        QStringLiteral("6. Run testCreate() to check that the invitation email arrives."),
        QStringLiteral("7. Deploy as a web app, Execute as: me, and Access: anyone."),
        QStringLiteral("8. Copy the URL ending in /exec and paste it here as Service URL.")};
    // Each step is translated as a whole, number included, so a changed text needs its translation
    // entry changed too.
    for (const QString &step : steps) {
      auto *label = meetingLabel(translate(ctx, step), content);
      QFont f = label->font();
      f.setPointSize(13);
      label->setFont(f);
      col->addWidget(label);
      col->addSpacing(4);
    }
    auto *note = meetingLabel(QStringLiteral("Full guide: tools/meeting-appsscript/README.md"), content);
    QFont nf = note->font();
    nf.setPointSize(12);
    note->setFont(nf);
    note->setForegroundRole(QPalette::PlaceholderText);
    col->addWidget(note);
    CustomAlertDialog::Options frame;
    frame.title = meetingLabel(translate(ctx, QStringLiteral("Meeting service")), nullptr);
    frame.content = scrollable(content);
    frame.actions = {dialogButton(ctx, QStringLiteral("Close"), outlinedAction([close] { close({}); })),
                     dialogButton(ctx, QStringLiteral("Open Apps Script"), filledAction([] {
                                    launchUrl(QStringLiteral(CORVANE_MEETING_SCRIPT_HOME));
                                  }))};
    frame.onCancel = [close] { close({}); };
    return new CustomAlertDialog(frame);
  });
}
