// The contents of popup menus described as entries: buttons, check-box switches and dividers. Each
// entry turns into popup-menu items with one MenuConfig; a menu's items are its entries' items in
// order. Entries carry their own observable enabled state and decide whether a press closes the
// menu. `MenuButton` is the small hover icon button of the same family.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "common/widgets/popup_menu.h"

class QLabel;
#include "observable.h"

struct MenuConfig {
  QColor commonColor = QColor::fromRgba(0xFF4A7ABD);
  int height = 20;
  int dividerHeight = 3;
  std::optional<int> boxWidth;
};

// The look of an entry's text. The size is in the layout's pixels, like the 20-pixel rows that
// hold it (as points, the text was taller than its row).
struct MenuTextStyle {
  int pixelSize = 14;
  int weight = 400;
  QColor color;
  bool operator==(const MenuTextStyle &) const = default;
  QFont font(QFont base = {}) const;
};

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase() = default;
  // The popup items of this entry; `context` is a widget of the menu's window (for the theme).
  virtual std::vector<PopupMenuItem> build(QWidget *context, const MenuConfig &config) = 0;

  static MenuTextStyle enabledStyle(const QWidget *context);
  static MenuTextStyle disabledStyle();

  bool dismissOnClicked = false;
  std::function<void()> dismissCallback;
  // Absent means enabled.
  std::shared_ptr<cv::Observable<bool>> enabled;

 protected:
  // Closes the menu that holds `item` when `dismissOnClicked` is set, then runs `dismissCallback`.
  void tryDismiss(QWidget *item);
};

class MenuEntryButton : public MenuEntryBase {
 public:
  // Builds the entry's view for a text style (as a rule a translated text).
  std::function<QWidget *(const MenuTextStyle &style)> childBuilder;
  // Optional view at the row's right end. Unlike the child it keeps its own pointer events, so a
  // button there acts on its own instead of choosing the entry.
  std::function<QWidget *(const MenuTextStyle &style)> trailingBuilder;
  std::function<void()> action;
  QMargins padding;

  std::vector<PopupMenuItem> build(QWidget *context, const MenuConfig &config) override;
};

enum class SwitchType { scheckbox };

class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  SwitchType switchType = SwitchType::scheckbox;
  QString text;
  QMargins padding;
  // Made from `enabledStyle` on first build when absent.
  std::shared_ptr<cv::Observable<MenuTextStyle>> textStyle;

  virtual cv::Observable<bool> &currentValue() = 0;
  // Writes a new value (nothing for an absent one).
  virtual QCoro::Task<> setOption(std::optional<bool> value) = 0;

  bool isEnabled() const { return !enabled || enabled->value(); }
  void tryPop(QWidget *item) { tryDismiss(item); }

  std::vector<PopupMenuItem> build(QWidget *context, const MenuConfig &config) override;
};

// Reads its value through `getter` (once when made, and after every write through `setter`).
class MenuEntrySwitch : public MenuEntrySwitchBase {
 public:
  using Getter = std::function<QCoro::Task<bool>()>;
  using Setter = std::function<QCoro::Task<>(bool)>;
  // Starts the getter at once; the value shows unchecked until it answers.
  static std::shared_ptr<MenuEntrySwitch> create(QString text, Getter getter, Setter setter, QMargins padding = {},
                                                 bool dismissOnClicked = false,
                                                 std::shared_ptr<cv::Observable<bool>> enabled = nullptr);

  cv::Observable<bool> &currentValue() override { return *value_; }
  QCoro::Task<> setOption(std::optional<bool> value) override;

  Getter getter;
  Setter setter;

 private:
  MenuEntrySwitch() = default;
  std::shared_ptr<cv::Observable<bool>> value_ = std::make_shared<cv::Observable<bool>>(false);
};

// Writes through `setter`, then takes the written value into the caller's observable.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
 public:
  std::function<QCoro::Task<>(bool)> setter;
  std::shared_ptr<cv::Observable<bool>> value;

  cv::Observable<bool> &currentValue() override { return *value; }
  QCoro::Task<> setOption(std::optional<bool> v) override;
};

class MenuEntryDivider : public MenuEntryBase {
 public:
  std::vector<PopupMenuItem> build(QWidget *context, const MenuConfig &config) override;
};

// A menu row's plain text (peer and book texts are never markup) in the menu's font and colour;
// a valid `color` takes the colour's place.
QLabel *menuEntryLabel(const QString &text, const MenuTextStyle &style, const QColor &color = {});
// A button entry showing `text` that closes the menu before its action runs.
std::shared_ptr<MenuEntryButton> textMenuEntry(const QString &text, std::function<void()> action,
                                               QMargins padding = {}, const QColor &color = {});

// The items of a menu made of `entries`, in order.
std::vector<PopupMenuItem> buildMenuItems(const std::vector<std::shared_ptr<MenuEntryBase>> &entries,
                                          QWidget *context, const MenuConfig &config = {});

// A small icon button: a rounded box (radius 8) in `color`, `hoverColor` under the pointer.
class MenuButton : public QPushButton {
  Q_OBJECT
 public:
  MenuButton(QIcon icon, QString tooltip, std::function<void()> onPressed, QColor color = QColor::fromRgba(0xFF4A7ABD),
             QColor hoverColor = QColor::fromRgba(0xAA4A7ABD), QMargins padding = {4, 4, 4, 4},
             QWidget *parent = nullptr);
  bool hovered() const { return hovered_; }
  QColor currentBackground() const { return hovered_ ? hoverColor_ : color_; }

 protected:
  void enterEvent(QEnterEvent *e) override;
  void leaveEvent(QEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  bool event(QEvent *e) override;

 private:
  QColor color_, hoverColor_;
  bool hovered_ = false;
};
