// The installer window's page (`Taveron --install`): the target folder, the two shortcut options,
// the antivirus warning and the licence agreement, then "Accept and Install" hands the request to
// the core; "Run without install" starts the program as it is.
#pragma once

#include <QWidget>
#include <memory>

#include "common/install_options.h"
#include "observable.h"
#include "window_context.h"

namespace cv {
class MultiWindow;
}

class DesktopTabController;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The body of the page's one tab.
class InstallPageBody : public QWidget {
  Q_OBJECT
 public:
  explicit InstallPageBody(cv::WindowContext &context, QWidget *parent = nullptr);

  QLineEdit *pathField() const { return path_; }
  QCheckBox *startMenuBox() const { return startMenuBox_; }
  QCheckBox *desktopBox() const { return desktopBox_; }
  QPushButton *changePathButton() const { return changePath_; }
  QPushButton *cancelButton() const { return cancel_; }
  QPushButton *installButton() const { return install_; }
  QPushButton *runWithoutInstallButton() const { return runWithout_; }
  QProgressBar *progressBar() const { return progress_; }
  bool buttonsEnabled() const { return buttonsEnabled_.value(); }

  // The folder picker; tests replace it. Returns the picked folder, or empty text when cancelled.
  std::function<QString()> pickFolder;

  // "Change Path" with a picked folder (empty: cancelled, nothing changes).
  void selectInstallPath();
  void install();

 private:
  void refresh();
  cv::WindowContext &context_;
  cv::Observable<bool> startMenuShortcuts_{true};
  cv::Observable<bool> desktopIcon_{true};
  cv::Observable<bool> installing_{false};
  cv::Observable<bool> buttonsEnabled_{true};
  QLineEdit *path_ = nullptr;
  QCheckBox *startMenuBox_ = nullptr;
  QCheckBox *desktopBox_ = nullptr;
  QPushButton *changePath_ = nullptr;
  QPushButton *cancel_ = nullptr;
  QPushButton *install_ = nullptr;
  QPushButton *runWithout_ = nullptr;
  QProgressBar *progress_ = nullptr;
};

// The page: a main-window-flavoured tab frame with the one tab "install". Its tab controller is
// registered in the window's registry while the page lives.
class InstallPage : public QWidget {
  Q_OBJECT
 public:
  explicit InstallPage(cv::WindowContext &context, QWidget *parent = nullptr);
  ~InstallPage() override;
  InstallPageBody *body() const { return body_; }

 private:
  // Closes the window's global session object (once) and lets the window close.
  void releaseWindow();
  // The window is closing: the process ends with it.
  void endInstaller();

  cv::WindowContext &context_;
  std::weak_ptr<cv::MultiWindow> facility_;
  int closeListener_ = 0;
  bool released_ = false;
  bool ended_ = false;
  DesktopTabController *controller_ = nullptr;
  InstallPageBody *body_ = nullptr;
};

// The installer window's root view.
QWidget *installerWindowRoot(cv::WindowContext &context, const nlohmann::json &params);
