// The rows of a session toolbar menu and a panel that shows them: check boxes, radios, plain
// actions, nested submenus, dividers and rows that hold a widget (sliders, fields). A pressed row
// closes the whole menu unless it says otherwise.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

struct ToolbarMenuRow {
  enum class Kind { check, radio, action, submenu, divider, widget };
  explicit ToolbarMenuRow(Kind kind = Kind::action, QString label = {}) : kind(kind), label(std::move(label)) {}
  Kind kind = Kind::action;
  QString label;                // plain text, translated by whoever made the row
  bool checked = false;         // check: its state; radio: selected
  bool enabled = true;
  bool closesMenu = true;
  std::function<void()> onPressed;      // action and radio
  std::function<void(bool)> onToggled;  // check: the new state
  std::vector<ToolbarMenuRow> children;  // submenu
  std::function<QWidget *(QWidget *parent)> widget;  // widget row

  static ToolbarMenuRow divider() { return ToolbarMenuRow{Kind::divider}; }
  static ToolbarMenuRow submenu(QString label, std::vector<ToolbarMenuRow> children) {
    ToolbarMenuRow r{Kind::submenu, std::move(label)};
    r.children = std::move(children);
    return r;
  }
  static ToolbarMenuRow custom(std::function<QWidget *(QWidget *parent)> make) {
    ToolbarMenuRow r{Kind::widget};
    r.widget = std::move(make);
    return r;
  }
};

// One column of rows. A submenu row opens its rows in a panel beside it.
class ToolbarMenuPanel : public QFrame {
  Q_OBJECT
 public:
  explicit ToolbarMenuPanel(std::vector<ToolbarMenuRow> rows, QWidget *parent = nullptr);
  const std::vector<ToolbarMenuRow> &rows() const { return rows_; }
  // The widget that shows row i (tests and keyboard focus).
  QWidget *rowWidget(size_t i) const { return i < rowWidgets_.size() ? rowWidgets_[i] : nullptr; }
  // The panel a submenu row opened, while it is open.
  ToolbarMenuPanel *openSubmenu() const { return submenu_; }
  // Presses row i as the user would (a check flips, a submenu opens).
  void press(size_t i);

 signals:
  void closeRequested();

 private:
  void openChildren(size_t i);
  std::vector<ToolbarMenuRow> rows_;
  std::vector<QWidget *> rowWidgets_;
  QPointer<ToolbarMenuPanel> submenu_;
};

// Closes the toolbar menu that holds `w`; false when it is in none.
bool closeToolbarMenuOf(QWidget *w);

// A menu over a window: a barrier that closes it when clicked, with the panel at an anchor. Its
// rows come from `source`, asked again by rebuild().
class ToolbarMenuPopup : public QWidget {
  Q_OBJECT
 public:
  using Source = std::function<QCoro::Task<std::vector<ToolbarMenuRow>>()>;
  static ToolbarMenuPopup *open(QWidget *context, const QRect &anchor, Source source);

  void rebuild();
  ToolbarMenuPanel *panel() const { return panel_; }

 signals:
  void closed();
  void rebuilt();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  ToolbarMenuPopup(QWidget *window, const QRect &anchor, Source source);
  QCoro::Task<> fill();
  void dismiss();
  QRect anchor_;
  Source source_;
  QPointer<ToolbarMenuPanel> panel_;
  int generation_ = 0;
};
