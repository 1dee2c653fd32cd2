// The page of one file-transfer tab: it owns the tab's session, shows the local pane, the remote
// pane and the job list side by side, takes files dropped from the desktop onto the remote pane,
// and closes everything when the tab goes.
#pragma once

#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "models/file_browser_side.h"

class DesktopTabController;
class FFI;
class FileManagerView;
class JobController;
class JobListModel;
namespace cv {
class WindowContext;
}

// What a file-transfer tab is opened with.
struct FileManagerPageParams {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
};

// One card per job: icon, path elided at its start, status, the progress bar of a running transfer,
// and the Resume and Delete buttons.
class JobCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit JobCardDelegate(cv::WindowContext &ctx, QObject *parent = nullptr) : QStyledItemDelegate(parent), ctx_(ctx) {}
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override;

  // Where a card's parts lie within its row.
  static QRect deleteRect(const QRect &row);
  static QRect resumeRect(const QRect &row);
  static QRect barRect(const QRect &row);
  static QRect nameRect(const QRect &row);
  static QRect statusRect(const QRect &row);
  // The line under the status with why the job failed or what it left out.
  static QRect reasonRect(const QRect &row);

 private:
  cv::WindowContext &ctx_;
};

// The job list: "No transfers in progress" while the table is empty, else the cards.
class JobListView : public QWidget {
  Q_OBJECT
 public:
  JobListView(cv::WindowContext &ctx, JobController &jobs, QWidget *parent = nullptr);
  QListView *list() const { return list_; }
  JobListModel *model() const { return model_; }
  QWidget *emptyCard() const { return empty_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void refresh();
  JobListModel *model_;
  QListView *list_;
  QWidget *empty_;
};

class FileManagerPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerPage(cv::WindowContext &ctx, FileManagerPageParams params, DesktopTabController *tabController,
                  QWidget *parent = nullptr);
  ~FileManagerPage() override;

  const QString &id() const { return params_.id; }
  // The page's session object (null only when it could not be created).
  const std::shared_ptr<FFI> &ffi() const { return ffi_; }
  QUuid sessionId() const;
  FileManagerView *localView() const { return localView_; }
  FileManagerView *remoteView() const { return remoteView_; }
  FileBrowserSide *localSide() const { return localSide_.get(); }
  FileBrowserSide *remoteSide() const { return remoteSide_.get(); }
  JobListView *jobList() const { return jobList_; }
  QWidget *remoteDropArea() const { return remoteDrop_; }
  QWidget *localDropArea() const { return localDrop_; }

  // Paths dropped from the desktop onto a pane: onto the remote one they are sent to the remote
  // pane's folder; onto the local one they are ignored. Answers whether anything was sent.
  bool handleDragDone(const QStringList &paths, bool isLocal);

 private:
  void initState();
  void build();
  void dispose();

  cv::WindowContext &ctx_;
  FileManagerPageParams params_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  std::unique_ptr<FileBrowserSide> localSide_;
  std::unique_ptr<FileBrowserSide> remoteSide_;
  QWidget *body_ = nullptr;
  QWidget *localDrop_ = nullptr;
  QWidget *remoteDrop_ = nullptr;
  FileManagerView *localView_ = nullptr;
  FileManagerView *remoteView_ = nullptr;
  JobListView *jobList_ = nullptr;
  bool disposed_ = false;
};

// The browser sides of a session's file model, as the panes see them. Null while the session has
// no such side. A window can put a maker of its own in place (tests).
std::unique_ptr<FileBrowserSide> makeFileBrowserSide(FFI &session, bool isLocal);
struct FileBrowserSideMaker {
  std::function<std::unique_ptr<FileBrowserSide>(FFI &session, bool isLocal)> make;
  static FileBrowserSideMaker &of(cv::WindowContext &context);
};
// Closes the session's file model (stores both sides' folders); done at once when it has none.
QCoro::Task<> closeFileModel(std::shared_ptr<FFI> session);
