// A browser pane of the file-transfer page: the side's identity, navigation and action rows, the
// location bar (breadcrumb, path field, filter field), and the file list with its sortable header,
// resizable columns, click rules, context menu and type-ahead search.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/file_browser_side.h"
#include "models/file_list_model.h"
#include "models/file_list_rules.h"
#include "common/widgets/popup_menu.h"

class FFI;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QPushButton;
namespace cv {
class WindowContext;
}

enum class LocationStatus { bread, pathLocation, fileSearchBar };

class FileManagerView;

// The 25-px header of the list: "Name", "Modified", "Size" with two draggable dividers.
class FileListHeader : public QWidget {
  Q_OBJECT
 public:
  explicit FileListHeader(FileManagerView &view, QWidget *parent = nullptr);
  void relayout();
  QWidget *divider(int i) const { return dividers_[i]; }
  QToolButton *cell(int i) const { return cells_[i]; }

 protected:
  void resizeEvent(QResizeEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  FileManagerView &view_;
  QToolButton *cells_[3];
  QWidget *dividers_[2];
  int dragging_ = -1;
  double dragX_ = 0;
};

// The rows of the list. Selection, clicks and keys follow the pane's rules, not the view's own.
class FileListView : public QTableView {
  Q_OBJECT
 public:
  explicit FileListView(FileManagerView &view, QWidget *parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void enterEvent(QEnterEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
  void paintEvent(QPaintEvent *e) override;

 private:
  FileManagerView &view_;
  int secondaryPressRow_ = -1;
  // The last focus came by Tab: the list is ringed until a click (the pointer gives it the focus
  // too, as it passes over it, unringed).
  bool tabbedInto_ = false;
};

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  FileManagerView(cv::WindowContext &ctx, FileBrowserSide &side, std::weak_ptr<FFI> session, QWidget *parent = nullptr);
  ~FileManagerView() override;

  FileBrowserSide &side() const { return *side_; }
  cv::WindowContext &context() const { return ctx_; }
  FileListModel *listModel() const { return model_; }
  FileListView *listView() const { return list_; }
  FileListHeader *listHeader() const { return header_; }

  // ---- Location bar ----
  LocationStatus locationStatus() const { return locationStatus_; }
  void setLocationStatus(LocationStatus status);
  // A click on the location bar.
  void toggleLocation();
  const QString &searchText() const { return searchText_; }
  void onSearchText(const QString &text);
  QLineEdit *locationField() const { return locationField_; }
  // The crumbs on show, as their texts ("This PC" for a Windows side's root).
  QStringList crumbTexts() const;
  void pressCrumb(int k);
  // The entries of the root menu: "/" (or "This PC") then the drives of a Windows side.
  QCoro::Task<> openRootMenu();

  // ---- Header buttons ----
  QPushButton *sendButton() const { return send_; }
  QToolButton *deleteButton() const { return delete_; }
  QToolButton *moreButton() const { return more_; }
  QToolButton *createFolderButton() const { return createFolder_; }
  // The "More" menu's entries; `dismiss` closes the menu.
  std::vector<PopupMenuItem> moreMenu(std::function<void()> dismiss);
  void selectAll();
  void unselectAll();
  void showCreateFolderDialog();

  // ---- List ----
  const FileColumnWidths &columns() const { return columns_; }
  // Adjusts the column widths to the window's width (the pane's window, or `windowWidth` when given).
  void handleColumnProportions(std::optional<double> windowWidth = std::nullopt);
  // Divider 0 lies between Name and Modified, divider 1 between Modified and Size.
  bool dragDivider(int divider, double dx);
  void tapHeader(SortBy column);
  // A primary click on a row, with the modifier keys held.
  void clickRow(int row, Qt::KeyboardModifiers modifiers);
  // A secondary click on a row at a global position: the "Rename" menu, when it applies.
  void contextMenuAt(int row, QPoint globalPos);
  EntryPtr contextMenuEntry() const { return contextMenuEntry_; }
  bool renameOffered(const EntryPtr &entry) const;

  // ---- Type-ahead ----
  void typeAhead(const QString &character);
  void onSearch(const QString &text);
  void onNext(const QString &text);
  void jumpToEntry(const EntryPtr &entry);

  // Time and the system's double-click time; tests replace them.
  std::function<qint64()> clock;
  std::function<int()> doubleClickTime;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *e) override;
  void changeEvent(QEvent *e) override;

 private:
  QWidget *buildIdentityRow();
  void askPlatform();
  QWidget *buildNavigationRow();
  QWidget *buildActionRow();
  void refreshLocation();
  void refreshBreadcrumb();
  void refreshButtons();
  void breadCrumbScrollToEnd();
  void redrawList();
  int indexInFolder(const EntryPtr &entry) const;

  cv::WindowContext &ctx_;
  QPointer<FileBrowserSide> side_;
  std::weak_ptr<FFI> session_;
  LocationStatus locationStatus_ = LocationStatus::bread;
  QString searchText_;
  FileColumnWidths columns_;
  std::unique_ptr<DoubleClickTracker> clicks_;
  std::unique_ptr<TimeoutStringBuffer> typeAheadBuffer_;
  // The folder's first letters for type-ahead; made at the first key after the folder or its order changed.
  TypeAheadIndex typeAheadIndex_;
  const TypeAheadIndex *typeAheadIndex();
  EntryPtr contextMenuEntry_;

  FileListModel *model_ = nullptr;
  FileListView *list_ = nullptr;
  FileListHeader *header_ = nullptr;
  QStackedWidget *locationStack_ = nullptr;
  QScrollArea *crumbArea_ = nullptr;
  QWidget *crumbRow_ = nullptr;
  QWidget *breadBox_ = nullptr;
  QLineEdit *locationField_ = nullptr;
  QToolButton *searchButton_ = nullptr;
  QToolButton *delete_ = nullptr;
  QToolButton *more_ = nullptr;
  QToolButton *createFolder_ = nullptr;
  QPushButton *send_ = nullptr;
  QLabel *badge_ = nullptr;
  bool platformKnown_ = false;

 public:
  QLabel *platformBadge() const { return badge_; }
};
