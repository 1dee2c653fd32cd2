/*
 * Draws one tag as a chip and turns pointer and keyboard input into a tap or a menu. Size and
 * painting both take their text from shownText() and their measures from the same constants, while
 * look() picks the colours from the selection and the model. The selection list is shared and
 * observed: a tap only runs the caller's action, and the chip repaints when that list changes. A
 * press arms the long-press timer, and the release stops it and decides between menu, tap and
 * nothing. The menu's actions start model tasks and hold guarded pointers, because the chip may be
 * deleted while a menu or dialog is open.
 */
#include "address_book_tag.h"

#include "common/my_theme.h"

#include <QFontMetricsF>
#include <QtMath>

#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "common/translate.h"
#include "common/widgets/confirm_dialogs.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// sizeHint() adds up these measures and paintEvent() takes them off again, so a change to one has
// to reach both or names get cut. The margin lies outside the painted box, the padding inside it.
constexpr int kChipPadX = 8;
constexpr int kChipPadY = 4;
constexpr int kChipDot = 8;
constexpr int kChipDotGap = 4;
constexpr int kChipMargin = 2;

// A menu entry with a translated text that closes the menu when pressed.
std::shared_ptr<MenuEntryButton> tagMenuEntry(const QString &text, std::function<void()> action) {
  // The same inner space as the address-book panel's menus: the texts keep off the menu's edges.
  return textMenuEntry(text, std::move(action), QMargins(12, 0, 12, 0));
}

}  // namespace

// The unchanged name passes although the book holds it, so the dialog does not report the tag as
// its own duplicate. Names compare exactly: with "Work" in the book, "work" is accepted. Nothing
// is trimmed here; the rename dialog's validator does that before it calls.
QString tagRenameError(const QString &oldName, const QString &newName, const QStringList &bookTags) {
  if (newName.isEmpty()) return QStringLiteral("Can not be empty");
  if (newName != oldName && bookTags.contains(newName)) return QStringLiteral("Already exists");
  return {};
}

void toggleTagIn(cv::Observable<QStringList> &list, const QString &name) {
  // The change is made on a copy and stored with one set(). Removal takes out repeated entries
  // too: toggling "a" in [a, b, a] leaves [b].
  QStringList next = list.value();
  if (next.contains(name))
    next.removeAll(name);
  else
    next.append(name);
  list.set(next);
}

AddressBookTag::AddressBookTag(cv::WindowContext &ctx, AbModel *model, QString name, TagSelection tags,
                               std::function<void()> onTap, bool menuAllowed, QWidget *parent)
    : QAbstractButton(parent),
      ctx_(ctx),
      model_(model),
      name_(std::move(name)),
      tags_(std::move(tags)),
      onTap_(std::move(onTap)),
      menuAllowed_(menuAllowed),
      longPress_(new QTimer(this)) {
  setObjectName(QStringLiteral("cvAbTag"));
  setProperty("cvTagName", name_);
  setCursor(Qt::PointingHandCursor);
  // The tooltip carries the full text, which paintEvent() may have to cut.
  setToolTip(shownText());
  // Out of Tab's way unless the chips' owner asks otherwise: a book's list may hold hundreds.
  setFocusPolicy(Qt::NoFocus);
  // The keyboard's press (Space, or Enter in a dialog after Tab) is the tap; the pointer's taps
  // go through the mouse handlers below, which keep the long press and the right click apart.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
  longPress_->setSingleShot(true);
  // The flag is set before the menu opens, so the release that ends the long press is not taken
  // for a tap as well.
  connect(longPress_, &QTimer::timeout, this, [this] {
    longPressed_ = true;
    showTagMenu();
  });
  // The chip never changes its own look on a tap; it waits for the list to change, so chips
  // sharing one list stay in step. A null list is allowed and leaves the chip unselected.
  if (tags_) tags_->bind(this, [this](const QStringList &) { update(); });
}

bool AddressBookTag::isSelected() const { return tags_ && tags_->value().contains(name_); }

bool AddressBookTag::menuAllowed() const { return menuAllowed_ && name_ != kUntaggedTag; }

QString AddressBookTag::shownText() const { return name_ == kUntaggedTag ? translate(ctx_, name_) : name_; }

// Selecting swaps the colours: the tag's colour moves from the dot to the fill, and text and dot
// turn white. An unselected chip takes fill and text from the live palette, so it follows the
// theme.
TagChipLook AddressBookTag::look() const {
  // The model's number is read as ARGB with its alpha kept. Without a model the colour of
  // "Untagged" stands in.
  const QColor tagColor = QColor::fromRgba(static_cast<QRgb>(model_ ? model_->getCurrentAbTagColor(name_) : kUntaggedTagColor));
  TagChipLook l;
  const bool selected = isSelected();
  l.fill = selected ? tagColor : palette().color(QPalette::Window);
  l.text = selected ? QColor(Qt::white) : palette().color(QPalette::WindowText);
  l.dot = name_ != kUntaggedTag;
  l.dotColor = selected ? QColor(Qt::white) : tagColor;
  return l;
}

QSize AddressBookTag::sizeHint() const {
  // Rounded up from the real advance: a width a fraction short would cut a short name to "l…".
  const int textWidth = qMin(qCeil(QFontMetricsF(font()).horizontalAdvance(shownText())) + 1, 160);
  // A name 40.3 wide gives 41 + 1 = 42, and with 12 for the dot, 16 padding and 4 margin the chip
  // is 74 wide; "Untagged" has no dot and would need 62. The text part stops at 160, and longer
  // names are elided when painted.
  const int dot = name_ == kUntaggedTag ? 0 : kChipDot + kChipDotGap;
  return {textWidth + dot + 2 * kChipPadX + 2 * kChipMargin, fontMetrics().height() + 2 * kChipPadY + 2 * kChipMargin};
}

void AddressBookTag::paintEvent(QPaintEvent *) {
  const TagChipLook l = look();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(kChipMargin, kChipMargin, -kChipMargin, -kChipMargin);
  p.setPen(QPen(palette().color(QPalette::Mid), isSelected() ? 0 : 0.5));
  p.setBrush(l.fill);
  p.drawRoundedRect(box, 6, 6);
  qreal x = box.left() + kChipPadX;
  if (l.dot) {
    p.setPen(Qt::NoPen);
    p.setBrush(l.dotColor);
    p.drawEllipse(QRectF(x, box.center().y() - kChipDot / 2.0, kChipDot, kChipDot));
    x += kChipDot + kChipDotGap;
  }
  p.setPen(l.text);
  // At the hinted width of 74 the box runs from 2 to 72 and the text starts at 22, which leaves 72
  // - 8 - 22 = 42, just what sizeHint() reserved.
  const QRectF textBox(x, box.top(), box.right() - kChipPadX - x, box.height());
  p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(shownText(), Qt::ElideRight, int(textBox.width())));
}

// The base class handler is not called here or on release, so the pointer does not make the button
// emit clicked(); otherwise a tap could run the action twice.
void AddressBookTag::mousePressEvent(QMouseEvent *event) {
  longPressed_ = false;
  if (menuAllowed()) {
    // Kept for both buttons, because the right button opens its menu only on release. The position
    // is in window coordinates, as showTagMenu() hands it on.
    menuPosition_ = QRect(window() ? mapTo(window(), event->position().toPoint()) : event->position().toPoint(), QSize(0, 0));
    if (event->button() == Qt::LeftButton) longPress_->start(longPressMs);
  }
  event->accept();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *event) {
  // Stopped first, whatever button was released, so that a short press cannot open the menu later.
  longPress_->stop();
  event->accept();
  if (event->button() == Qt::RightButton) {
    showTagMenu();
    return;
  }
  // Leaving the chip before letting go cancels the tap, and so does a long press that has already
  // fired.
  if (event->button() != Qt::LeftButton || longPressed_ || !rect().contains(event->position().toPoint())) return;
  if (onTap_) onTap_();
}

void AddressBookTag::showTagMenu() {
  if (!menuAllowed() || !window()) return;
  // A rebuild of the tags view deletes its chips, possibly while this menu is open; the entries
  // then find a null pointer and do nothing.
  QPointer<AddressBookTag> self(this);
  std::vector<std::shared_ptr<MenuEntryBase>> entries{
      tagMenuEntry(translate(ctx_, QStringLiteral("Rename")), [self] {
        if (self) self->openRename();
      }),
      tagMenuEntry(translate(ctx_, QStringLiteral("Change Color")), [self] {
        if (self) self->openColorPicker();
      }),
      tagMenuEntry(translate(ctx_, QStringLiteral("Delete")), [self] {
        if (self && self->model_) spawnLogged(self->model_->deleteTag(self->name_), QStringLiteral("delete tag"));
      }),
  };
  showMenu(this, buildMenuItems(entries, this), menuPosition_, 8.0);
}

void AddressBookTag::openRename() {
  if (!model_) return;
  // The dialog may outlive the chip, so its callbacks capture the model and the old name, not the
  // chip.
  QPointer<AbModel> model = model_;
  QPointer<cv::WindowContext> alive(&ctx_);
  const QString oldName = name_;
  RenameDialogOptions options;
  // Reads the book's tags anew at each check, so a tag added meanwhile counts. If the window
  // context is gone, the message comes back untranslated.
  options.validator = [alive, model, oldName](const QString &typed) {
    const QString problem = tagRenameError(oldName, typed.trimmed(), model ? model->currentAbTags() : QStringList());
    return problem.isEmpty() || !alive ? problem : translate(*alive, problem);
  };
  renameDialog(ctx_, oldName,
               [model, oldName](const QString &newName) {
                 if (model && newName != oldName) spawnLogged(model->renameTag(oldName, newName), QStringLiteral("rename tag"));
               },
               std::move(options));
}

void AddressBookTag::openColorPicker() {
  if (!model_ || !ctx_.window()) return;
  const QColor start = QColor::fromRgba(static_cast<QRgb>(model_->getCurrentAbTagColor(name_)));
  // Window-modal and opened without a nested event loop; it goes when it closes.
  auto *picker = new QColorDialog(start, ctx_.window());
  picker->setObjectName(QStringLiteral("cvTagColorDialog"));
  // Qt's own dialog is made of widgets that the theme can style, which a platform dialog is not.
  picker->setOption(QColorDialog::DontUseNativeDialog);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  MyTheme::themeDialog(picker);
  QPointer<AbModel> model = model_;
  const QString name = name_;
  // The picker is the connection's context, so the choice still arrives when the chip is gone.
  // Picking the starting colour again stores nothing.
  connect(picker, &QColorDialog::colorSelected, picker, [model, name, start](const QColor &chosen) {
    if (!model || !chosen.isValid() || chosen.rgba() == start.rgba()) return;
    // Widened to 64 bits so that the value stays positive: opaque red, 0xFFFF0000, is sent as
    // 4294901760.
    spawnLogged(model->setTagColor(name, qint64(chosen.rgba())), QStringLiteral("tag colour"));
  });
  picker->open();
}

AddressBookTag *tagPicker(cv::WindowContext &ctx, AbModel *model, const QString &name, const TagSelection &selection,
                          QWidget *parent) {
  // The action captures the shared pointer by value, so the chip keeps the selection list alive
  // for as long as it can be tapped.
  auto *chip = new AddressBookTag(
      ctx, model, name, selection, [selection, name] { toggleTagIn(*selection, name); }, false, parent);
  chip->setFocusPolicy(Qt::TabFocus);  // tags are picked from the keyboard too
  return chip;
}
