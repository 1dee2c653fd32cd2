// One terminal tab: a share of the peer's terminal session, the tab's terminal model registered
// with it, and the terminal view. The page keeps the keyboard focus on the selected tab's terminal,
// centres the whole rows vertically, closes its tab when the remote program ends, and lets go of
// everything in order when the tab goes.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/terminal_window_args.h"

class DesktopTabController;
class FFI;
class TerminalModel;
class TerminalMouseInteraction;
namespace cv {
class TerminalView;
class WindowContext;
}  // namespace cv

struct TerminalPageParams {
  QString id;
  std::optional<QString> password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  std::optional<QString> connToken;
  int terminalId = 1;
  QString tabKey;
  bool isTerminalAdmin = false;
};

class TerminalPage : public QWidget {
  Q_OBJECT
 public:
  TerminalPage(cv::WindowContext &ctx, TerminalPageParams params, DesktopTabController *tabController,
               std::function<void(const QString &)> onClipboardWriteBlocked,
               std::function<void(const QString &)> onClipboardWriteSucceeded, QWidget *parent = nullptr);
  ~TerminalPage() override;

  const TerminalPageParams &params() const { return params_; }
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  TerminalModel *model() const { return model_.get(); }
  cv::TerminalView *view() const;
  QMargins padding() const;
  std::optional<double> cellHeight() const { return cellHeight_; }

  // Unregisters and disposes the model and lets go of the session share; once.
  void dispose();
  // After the next frame, the terminal takes the keys when this is the selected tab.
  void requestFocusIfSelected();

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  void afterFirstFrame();
  void openIfWaiting();
  void applyPadding();
  bool isSelectedTab() const;

  cv::WindowContext &ctx_;
  TerminalPageParams params_;
  QPointer<DesktopTabController> tabController_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<TerminalModel> model_;
  TerminalMouseInteraction *interaction_ = nullptr;
  std::optional<double> cellHeight_;
  bool canFocus_ = false;
  bool openWhenSized_ = false;
  bool disposed_ = false;
};
