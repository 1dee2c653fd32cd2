// The file-transfer window: one tab per peer over the file-transfer pages, the window's calls from
// other windows, and what closing a tab or the window does.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>

#include "desktop/pages/file_manager_page.h"
#include "desktop/widgets/tab_controller.h"

class DesktopTab;
class DesktopTabController;
namespace cv {
class WindowContext;
}

// The parameters of a file-transfer tab read from the window's or a request's JSON. Throws
// std::invalid_argument when `id` is missing or not a text.
FileManagerPageParams fileManagerPageParamsFromJson(const nlohmann::json &params);

class FileManagerTabPage : public QWidget {
  Q_OBJECT
 public:
  FileManagerTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);
  ~FileManagerTabPage() override;

  DesktopTabController &controller() const { return *controller_; }
  DesktopTab *tab() const { return tab_; }
  int windowId() const;
  FileManagerPage *pageOf(const QString &key) const;

  // The window's handler of calls from other windows; every call is answered with no value.
  QFuture<QVariant> handleMethod(const QString &method, const QVariant &argument, int fromWindowId);
  // The window's close button: true when the window may close (all tabs are then removed).
  QCoro::Task<bool> handleWindowCloseButton();
  // A tab's close button.
  QCoro::Task<> closeTab(QString key);

  // The end-of-connection note of a tab; answers true when the user cancelled the close. Until the
  // note exists nothing is asked.
  std::function<QCoro::Task<bool>(QString key)> tryShowTabAuditDialogCloseCancelled;

 private:
  TabInfo makeTab(const FileManagerPageParams &p);
  void addTab(const FileManagerPageParams &p);
  void onRemoveId();

  cv::WindowContext &ctx_;
  nlohmann::json params_;
  DesktopTabController *controller_ = nullptr;
  DesktopTab *tab_ = nullptr;
};

// The window's root view for the sub-window start-up: a frame around the window's one tab page
// (made with the first tab of `params` on the first call, found again when the view is rebuilt).
QWidget *fileTransferWindowRoot(cv::WindowContext &context, const nlohmann::json &params);
