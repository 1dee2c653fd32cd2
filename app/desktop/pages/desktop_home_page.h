// The Home tab of the main window: the left pane with the own ID, the one-time password, the tip,
// the help cards and (incoming-only builds) the status line, and beside it the connection page.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

#include "observable.h"
#include "window_context.h"

class AnimatedRotationWidget;
class CorvaneImpl;
class OnlineStatusWidget;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class RemoteBlock;
class ServerModel;

// What the page asks of the window around it. Every hook may stay empty; the page then does
// nothing for that action (or, for openUrl, uses the desktop's handler).
struct HomePageShell {
  std::function<QString(const QString &)> translate;
  std::function<void(const QString &text)> showToast;
  // The gear of the ID board: the settings page as a tab, at its first page.
  std::function<void()> openSettings;
  // The Settings button at the foot of the pane: the settings page at its first tab.
  std::function<void()> openSettingsFirstTab;
  // The Change button of the password board: where the permanent password is changed.
  std::function<void()> changePassword;
  // Starts the in-app update with the update address.
  std::function<void(const QString &updateUrl)> handleUpdate;
  // Closes every sub-window; the install and upgrade actions run once it has finished.
  std::function<QCoro::Task<>()> closeAllSubWindows;
  std::function<void(const QUrl &)> openUrl;
  // The meeting entry below the credential card (left out in outgoing-only builds).
  std::function<QWidget *(QWidget *parent)> meetingEntry;
  // Ends the program (the Quit button of incoming-only builds).
  std::function<void()> quit;
  // Whether the Home tab is the main window's selected tab; taken as true when empty.
  std::function<bool()> isInHomePage;
};

// The read-only field of the ID and password boards: selectable, copies on double-click.
class CopyField : public QLineEdit {
  Q_OBJECT
 public:
  explicit CopyField(QWidget *parent = nullptr);
  std::function<void()> onDoubleClick;
  std::function<void()> onResize;
  // The width the text is drawn in: the field less the style's padding and the field's own margins.
  int textRoom() const;

 protected:
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
};

class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  // `serverModel` is the window's global session object's model; it must outlive the page.
  DesktopHomePage(cv::WindowContext &context, ServerModel &serverModel, HomePageShell shell = {},
                  QWidget *parent = nullptr);
  ~DesktopHomePage() override;

  // Where the connection page goes, to be made in (nullptr in incoming-only builds).
  QWidget *rightPaneHost() const;
  // The connection page; the page takes ownership. Ignored in incoming-only builds.
  void setRightPane(QWidget *widget);
  // The address of a found update (empty while none); the help cards follow it.
  void setUpdateAddress(const QString &address);

  // One tick of the 1 s poll: own ID, the core's error text, the service-stopped flag.
  QCoro::Task<> pollTick();
  QTimer *pollTimer() const { return pollTimer_; }

  QString coreErrorText() const { return coreErrorText_; }
  QString versionText() const { return versionText_; }
  const std::shared_ptr<cv::Observable<bool>> &stopService() const { return stopService_; }
  bool updateCardClosed() const { return updateCardClosed_; }

  // What the boards show (for the window and for tests).
  QString shownId() const;
  QString shownPassword() const;
  bool oneTimePasswordInUse() const;
  // Title and content of the help card shown now; both empty when none is shown.
  QString helpCardTitle() const;
  QString helpCardContent() const;
  QString helpCardButton() const;

  // Incoming-only builds: the main window follows the left column's size plus 11 x 38.
  void updateWindowSize();
  QSize incomingOnlyHomeSize() const { return incomingOnlyHomeSize_; }
  // Delay of the size update after the pane's content was rebuilt; tests shorten it.
  int windowSizeDelayMs = 300;

  OnlineStatusWidget *statusLine() const { return statusLine_; }
  AnimatedRotationWidget *refreshButton() const { return refreshButton_; }
  QToolButton *changeButton() const { return changeButton_; }
  QWidget *leftPane() const { return leftPane_; }
  // Set while local input is held off because a remote user is moving the mouse.
  const std::shared_ptr<cv::Observable<bool>> &blockFlag() const { return blockFlag_; }
  // The wrapper of the row; null in incoming-only builds, whose page is the left pane alone.
  RemoteBlock *remoteBlock() const { return remoteBlock_; }
  QToolButton *settingsButton() const { return settingsFoot_; }
  // The ID board's fields; null in an outgoing-only build, which has no credential card.
  CopyField *idField() const { return idField_; }
  CopyField *passwordField() const { return passwordField_; }

 signals:
  // The page's state changed in a way that changes what it shows.
  void rebuilt();

 private:
  QString tr_(const QString &text) const { return shell_.translate ? shell_.translate(text) : text; }
  void openUrl(const QUrl &url);
  // Builds the left pane as a child of `parent`, where it is shown.
  void buildLeftPane(QWidget *parent);
  // Each part is made as a child of `parent`, the widget it is shown in.
  QWidget *buildBrandHeader(QWidget *parent);
  QWidget *buildTip(QWidget *parent);
  QWidget *buildCredentialCard(QWidget *parent);
  QWidget *buildIDBoard(QWidget *parent);
  QWidget *buildPasswordBoard(QWidget *parent);
  void rebuild();
  void refreshServerFields();
  void fitIdFont();
  // The password likewise, from 18 pixels down to 12, within the room its buttons leave.
  void fitPasswordFont();
  void rebuildHelpCards();
  void clearHelpCards();
  QCoro::Task<> fetchVersion();
  void copy(const QString &text);
  void scheduleWindowSizeUpdate();

  struct HelpCard {
    QString title, content, button;
    std::function<void()> action;
    bool closeButton = false;
    QString helpLabel;
    QString helpLink;
    // Whether it shows the same as `other` (the action aside).
    bool sameText(const HelpCard &other) const {
      return title == other.title && content == other.content && button == other.button &&
             closeButton == other.closeButton && helpLabel == other.helpLabel && helpLink == other.helpLink;
    }
  };
  bool chooseHelpCard(HelpCard &card);
  // Closes every sub-window, then runs the core's step (its result is ignored).
  QCoro::Task<> afterSubWindowsClosed(std::function<void(CorvaneImpl &)> step);
  QWidget *buildInstallCard(const HelpCard &card);

  cv::WindowContext &context_;
  ServerModel &serverModel_;
  HomePageShell shell_;
  bool incomingOnly_ = false;
  bool outgoingOnly_ = false;

  QString coreErrorText_;
  QString versionText_;
  QString updateAddress_;
  bool updateCardClosed_ = false;
  QSize incomingOnlyHomeSize_{280, 300};
  std::shared_ptr<cv::Observable<bool>> stopService_;
  QTimer *pollTimer_ = nullptr;
  std::shared_ptr<cv::Observable<bool>> blockFlag_ = std::make_shared<cv::Observable<bool>>(false);
  RemoteBlock *remoteBlock_ = nullptr;

  QWidget *leftPane_ = nullptr;
  QScrollArea *leftScroll_ = nullptr;
  QWidget *rightPane_ = nullptr;
  QLabel *appName_ = nullptr;
  QLabel *version_ = nullptr;
  QWidget *presetWarning_ = nullptr;
  CopyField *idField_ = nullptr;
  CopyField *passwordField_ = nullptr;
  AnimatedRotationWidget *refreshButton_ = nullptr;
  QToolButton *changeButton_ = nullptr;
  QWidget *helpArea_ = nullptr;
  QVBoxLayout *helpLayout_ = nullptr;
  QPointer<QWidget> helpCard_;
  HelpCard shownCard_;
  OnlineStatusWidget *statusLine_ = nullptr;
  QToolButton *settingsFoot_ = nullptr;
};
