// One tag of an address book as a chip: its name and colour, drawn as selected while the selection
// list holds the name. A tap runs the caller's action (as a rule: toggle the name in that list).
// When the chip's menu is allowed (a writable book, never for "Untagged"), a right click or a long
// press opens Rename, Change Color and Delete for the current book's tag; that menu closes only
// itself. A chip is a button to the keyboard as well: where it takes Tab (the dialogs that pick
// tags give it Qt::TabFocus), Space toggles it as a tap does.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "observable.h"

class AbModel;
class QColorDialog;
class QTimer;
namespace cv {
class WindowContext;
}

// The selected-tag list a chip shows, kept alive by whoever owns it (a book, a dialog).
using TagSelection = std::shared_ptr<cv::Observable<QStringList>>;

// The check of a tag's new name in the rename dialog: "Can not be empty" for an empty name,
// "Already exists" for another name the book already has; empty when it may be used. Untranslated.
QString tagRenameError(const QString &oldName, const QString &newName, const QStringList &bookTags);

// Toggles `name` in `list`: removed when present, else appended at the end.
void toggleTagIn(cv::Observable<QStringList> &list, const QString &name);

// The chip's own look as plain values, for drawing and tests.
struct TagChipLook {
  QColor fill;
  QColor text;
  bool dot = false;
  QColor dotColor;
};

class AddressBookTag : public QAbstractButton {
  Q_OBJECT
 public:
  AddressBookTag(cv::WindowContext &ctx, AbModel *model, QString name, TagSelection tags, std::function<void()> onTap,
                 bool menuAllowed, QWidget *parent = nullptr);

  const QString &name() const { return name_; }
  bool isSelected() const;
  // The menu may open here: allowed by the caller and not the "Untagged" chip.
  bool menuAllowed() const;
  // Where the pointer last went down (window coordinates); the menu opens there.
  QRect menuPosition() const { return menuPosition_; }
  TagChipLook look() const;
  // The shown text: "Untagged" translated, other names as they are.
  QString shownText() const;

  // Opens the menu at menuPosition; nothing when it is not allowed.
  void showTagMenu();

  // The long press that opens the menu, in ms; tests may shorten it.
  int longPressMs = 500;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void openRename();
  void openColorPicker();
  cv::WindowContext &ctx_;
  QPointer<AbModel> model_;
  QString name_;
  TagSelection tags_;
  std::function<void()> onTap_;
  bool menuAllowed_;
  QRect menuPosition_;
  QTimer *longPress_;
  bool longPressed_ = false;
};

// A chip of a dialog that picks tags: a tap or Space toggles `name` in `selection`, and Tab reaches
// it (no action menu).
AddressBookTag *tagPicker(cv::WindowContext &ctx, AbModel *model, const QString &name, const TagSelection &selection,
                          QWidget *parent);
