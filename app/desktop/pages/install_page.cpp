/*
 * Builds the installer window and carries its request to the core. The page puts the body in a tab
 * frame; the body reads its defaults from the core, lets the user change the folder and the two
 * shortcut flags, and sends them on in install(). The observables buttonsEnabled_ and installing_
 * decide, through refresh(), what can be clicked and whether the bar shows. On closing,
 * releaseWindow() ends the global session and endInstaller() then hides the window and quits, each
 * guarded by a flag of its own so that it acts once.
 */
#include "install_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "common/launch_url.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "utils/multi_window_manager.h"

#ifndef CORVANE_PRIVACY_URL
// A build can define this beforehand to point the licence button elsewhere; the tooltip and the
// click both use it.
#define CORVANE_PRIVACY_URL "https://corvane.com/privacy"
#endif

namespace {

// Runs one read against the core and returns the fallback if it throws, so the page can still be
// built. Looking up the binding is inside the try as well. The decltype gives the fallback exactly
// the type the read returns, so both return paths agree.
template <typename F>
auto installCoreRead(cv::WindowContext &context, F &&read, decltype(read(std::declval<CorvaneImpl &>())) fallback) {
  try {
    return read(PlatformFFI::of(context).bind());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("installer: core read failed: ") + errorText(e));
    return fallback;
  }
}

// Plain text format keeps Qt from treating a translation that looks like markup as rich text.
QLabel *installPlainLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

}  // namespace

InstallPageBody::InstallPageBody(cv::WindowContext &context, QWidget *parent) : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("install"));
  auto tr = [this](const QString &text) { return translate(context_, text); };
  const InstallFlags flags = parseInstallOptions(
      installCoreRead(context_, [](CorvaneImpl &c) { return c.installInstallOptions(); }, QString()));
  // The flags must be set before the check boxes are made, because the option helper below reads
  // each flag for the box's first state.
  startMenuShortcuts_.set(flags.startMenuShortcuts);
  desktopIcon_.set(flags.desktopIcon);

  auto *outer = new QVBoxLayout(this);
  auto *scroll = new QScrollArea(this);
  // Lets the column follow the viewport's width, so the word-wrapped labels reflow, with scrolling
  // when the height is too small.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);  // a frame for the column: Tab goes to what it holds
  outer->addWidget(scroll);
  auto *column = new QWidget;
  scroll->setWidget(column);
  auto *col = new QVBoxLayout(column);
  col->setContentsMargins(30, 20, 30, 20);
  col->setSpacing(12);

  auto *heading = installPlainLabel(tr(QStringLiteral("Installation")), column);
  QFont hf = heading->font();
  // Scales the theme's own size instead of fixing one: a 10 pt font gives a 16 pt heading.
  hf.setPointSizeF(hf.pointSizeF() * 1.6);
  hf.setBold(true);
  heading->setFont(hf);
  col->addWidget(heading);

  auto *pathRow = new QHBoxLayout;
  pathRow->addWidget(installPlainLabel(tr(QStringLiteral("Installation Path")) + QStringLiteral(":"), column));
  path_ = new QLineEdit(installCoreRead(context_, [](CorvaneImpl &c) { return c.installInstallPath(); }, QString()),
                        column);
  path_->setObjectName(QStringLiteral("cvInstallPath"));
  // The user cannot type here and changes the target only through the picker; install() sends
  // whatever text this field holds.
  path_->setReadOnly(true);
  pathRow->addWidget(path_, 1);
  changePath_ = new QPushButton(style()->standardIcon(QStyle::SP_DirIcon), tr(QStringLiteral("Change Path")), column);
  changePath_->setObjectName(QStringLiteral("cvInstallChangePath"));
  connect(changePath_, &QPushButton::clicked, this, [this] { selectInstallPath(); });
  pathRow->addWidget(changePath_);
  col->addLayout(pathRow);

  // Makes one check box tied to one flag. The flag is taken by reference and captured that way in
  // the click handler, so it has to be a member that lives as long as this widget, not a local.
  auto option = [this, column, col](cv::Observable<bool> &flag, const QString &label, const QString &name) {
    auto *box = new QCheckBox(label, column);
    box->setObjectName(name);
    box->setChecked(flag.value());
    // A click toggles the flag, and nothing once the installation was requested.
    connect(box, &QCheckBox::clicked, this, [this, &flag, box](bool checked) {
      // Qt has already toggled the box when clicked arrives, so a refused click needs the next
      // line to put the old state back: flag true, box now unchecked, flag stays true, box is
      // checked again. That setChecked does not emit clicked, so the handler does not call itself.
      if (buttonsEnabled_.value()) flag.set(checked);
      box->setChecked(flag.value());
    });
    // The other direction: a change of the flag made in code reaches the box.
    flag.bind(box, [box](bool on) { box->setChecked(on); });
    col->addWidget(box);
    return box;
  };
  startMenuBox_ = option(startMenuShortcuts_, tr(QStringLiteral("Create start menu shortcuts")),
                         QStringLiteral("cvInstallStartMenu"));
  desktopBox_ = option(desktopIcon_, tr(QStringLiteral("Create desktop icon")), QStringLiteral("cvInstallDesktopIcon"));

  // The warning: amber, readable in both themes.
  auto *warning = new QFrame(column);
  warning->setObjectName(QStringLiteral("cvInstallWarning"));
  warning->setStyleSheet(QStringLiteral("#cvInstallWarning { background: rgba(255, 193, 7, 0.15);"
                                        " border: 1px solid rgba(255, 160, 0, 0.8); border-radius: 8px; }"));
  auto *wl = new QHBoxLayout(warning);
  auto *wIcon = new QLabel(warning);
  wIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(24, 24));
  wl->addWidget(wIcon, 0, Qt::AlignTop);
  auto *wText = new QVBoxLayout;
  auto *wTitle = installPlainLabel(tr(QStringLiteral("Warning")), warning);
  QFont bf = wTitle->font();
  bf.setBold(true);
  wTitle->setFont(bf);
  wText->addWidget(wTitle);
  wText->addWidget(installPlainLabel(
      tr(QStringLiteral("Temporarily disable your antivirus before installing, otherwise the service installation may "
                        "fail. You can turn it back on as soon as the installation finishes.")),
      warning));
  wl->addLayout(wText, 1);
  col->addWidget(warning);

  auto *agreement = new QFrame(column);
  agreement->setObjectName(QStringLiteral("cvInstallAgreement"));
  // Light grey on a light theme, a translucent dark grey on a dark one.
  const bool darkTheme = palette().color(QPalette::Window).lightness() < 128;
  // Lightness runs from 0 to 255, so 128 splits it in the middle: a window colour of lightness 40
  // gets the white overlay at 10 percent, one of 240 the black overlay at 5 percent. The choice is
  // made once, while the page is built.
  agreement->setStyleSheet(QStringLiteral("#cvInstallAgreement { background: %1; border-radius: 8px; }")
                               .arg(darkTheme ? QStringLiteral("rgba(255, 255, 255, 0.10)")
                                              : QStringLiteral("rgba(0, 0, 0, 0.05)")));
  auto *al = new QHBoxLayout(agreement);
  auto *aIcon = new QLabel(agreement);
  aIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  al->addWidget(aIcon, 0, Qt::AlignTop);
  auto *aText = new QVBoxLayout;
  aText->addWidget(installPlainLabel(tr(QStringLiteral("agreement_tip")), agreement));
  // The fallback is false, so a failed read still shows the licence button.
  if (!installCoreRead(context_, [](CorvaneImpl &c) { return c.isCustomClient(); }, false)) {
    auto *link = new QPushButton(style()->standardIcon(QStyle::SP_ArrowRight),
                                 tr(QStringLiteral("End-user license agreement")), agreement);
    link->setObjectName(QStringLiteral("cvInstallLicence"));
    link->setFlat(true);
    QFont lf = link->font();
    lf.setUnderline(true);
    link->setFont(lf);
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(QStringLiteral(CORVANE_PRIVACY_URL));
    connect(link, &QPushButton::clicked, this, [] { launchUrl(QStringLiteral(CORVANE_PRIVACY_URL)); });
    aText->addWidget(link, 0, Qt::AlignLeft);
  }
  al->addLayout(aText, 1);
  col->addWidget(agreement);
  col->addStretch();

  auto *buttons = new QHBoxLayout;
  progress_ = new QProgressBar(column);
  progress_->setObjectName(QStringLiteral("cvInstallProgress"));
  // An equal minimum and maximum puts the bar in Qt's busy mode, which shows activity without a
  // percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  progress_->setVisible(false);
  buttons->addWidget(progress_, 1);
  cancel_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), tr(QStringLiteral("Cancel")), column);
  cancel_->setObjectName(QStringLiteral("cvInstallCancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Once installation has been requested, Cancel no longer closes the window; refresh() also
    // greys the button out, and this check covers a click that still arrives.
    if (!buttonsEnabled_.value()) return;
    // With the multi-window facility the close goes through it, which lets the page's close
    // listener end the process; without one the top-level widget is closed directly.
    if (auto facility = cv::MultiWindow::of(context_)) facility->close(0);
    else if (QWidget *w = window()) w->close();
  });
  buttons->addWidget(cancel_);
  install_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), tr(QStringLiteral("Accept and Install")),
                             column);
  install_->setObjectName(QStringLiteral("cvInstallAccept"));
  install_->setDefault(true);
  connect(install_, &QPushButton::clicked, this, [this] { install(); });
  buttons->addWidget(install_);
  // Note the negation: the button is made when the core answers false, and also when the read
  // fails. Otherwise runWithout_ stays null, which refresh() allows for.
  if (!installCoreRead(context_, [](CorvaneImpl &c) { return c.installShowRunWithoutInstall(); }, false)) {
    runWithout_ = new QPushButton(style()->standardIcon(QStyle::SP_ComputerIcon), tr(QStringLiteral("Run without install")),
                                  column);
    runWithout_->setObjectName(QStringLiteral("cvInstallRunWithout"));
    connect(runWithout_, &QPushButton::clicked, this, [this] {
      if (!buttonsEnabled_.value()) return;
      // Leaves buttonsEnabled_ alone, so starting the program this way does not lock the page as
      // install() does.
      forgetLogged(PlatformFFI::of(context_).bind().installRunWithoutInstall(),
                   QStringLiteral("install_run_without_install"));
    });
    buttons->addWidget(runWithout_);
  }
  col->addLayout(buttons);

  // Both observables lead to the same refresh(), which reads them afresh and so does not depend on
  // which one changed. The explicit call at the end sets the first state.
  installing_.bind(this, [this](bool) { refresh(); });
  buttonsEnabled_.bind(this, [this](bool) { refresh(); });
  pickFolder = [this] { return pickFolderInTheme(this, QString(), QStringLiteral("cvInstallFolderPicker")); };
  refresh();
}

// The casts give the list one element type, and the null check covers a page without the button to
// run uninstalled.
void InstallPageBody::refresh() {
  const bool on = buttonsEnabled_.value();
  for (QWidget *w : {static_cast<QWidget *>(changePath_), static_cast<QWidget *>(cancel_),
                     static_cast<QWidget *>(install_), static_cast<QWidget *>(runWithout_),
                     static_cast<QWidget *>(startMenuBox_), static_cast<QWidget *>(desktopBox_)})
    if (w) w->setEnabled(on);
  progress_->setVisible(installing_.value());
}

// Ignored once installation has been requested, so the path shown stays the one that was sent. The
// picked folder is taken as the parent: the application name is joined to it to form the target.
void InstallPageBody::selectInstallPath() {
  if (!buttonsEnabled_.value() || !pickFolder) return;
  const QString folder = pickFolder();
  if (folder.isEmpty()) return;
  const QString name = installCoreRead(context_, [](CorvaneImpl &c) { return c.mainGetAppNameSync(); }, QString());
  path_->setText(joinInstallPath(folder, name));
}

// Closes the guard before calling the core, so a second click returns at the first line and the
// request goes out once.
void InstallPageBody::install() {
  if (!buttonsEnabled_.value()) return;
  buttonsEnabled_.set(false);
  installing_.set(true);
  InstallFlags flags;
  flags.startMenuShortcuts = startMenuShortcuts_.value();
  flags.desktopIcon = desktopIcon_.value();
  // Two ways to fail: an exception thrown by the call itself is caught here, while one that comes
  // later through the returned future is left to forgetLogged.
  try {
    forgetLogged(PlatformFFI::of(context_).bind().installInstallMe(installOptionsText(flags), path_->text()),
                 QStringLiteral("install_install_me"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("install_install_me failed: ") + errorText(e));
  }
}

InstallPage::InstallPage(cv::WindowContext &context, QWidget *parent) : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("cvInstallPage"));
  controller_ = new DesktopTabController(DesktopTabType::main, &context, this);
  // The registry holds a shared pointer to the raw pointer, not to the controller; the controller
  // itself is a child of this page.
  context.registry().put(std::make_shared<DesktopTabController *>(controller_));
  // Uses the window context as receiver, so the handler is dropped if the context goes first. The
  // dying controller is only compared by address, and the entry is removed only if it is still
  // this one, so a controller registered later is kept.
  connect(controller_, &QObject::destroyed, &context, [&context, c = controller_] {
    auto found = context.registry().find<DesktopTabController *>();
    if (found && *found == c) context.registry().remove<DesktopTabController *>();
  });
  body_ = new InstallPageBody(context);
  TabInfo tab;
  tab.key = QStringLiteral("install");
  tab.label = QStringLiteral("install");
  // The single tab has no close of its own; the window is closed instead.
  tab.closable = false;
  tab.page = body_;
  controller_->add(tab);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  DesktopTabOptions options;
  // Closing the installer window ends its global session object first.
  QPointer<InstallPage> self(this);
  // Answers with a finished future holding true, so the close goes ahead without waiting. The
  // QPointer covers a callback that runs after the page is gone.
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    if (self) self->releaseWindow();
    return QtFuture::makeReadyFuture(std::optional<bool>(true));
  };
  layout->addWidget(new DesktopTab(*controller_, options, this));
  // The installer is the only window of its process, and its main-window tab frame would only hide
  // the window on a close: however it closes (Cancel, its close button, the window manager's
  // close), the process ends with it instead of living on with no window.
  if (auto facility = cv::MultiWindow::of(context)) {
    // Held weakly so that the page does not prolong the facility's life; the destructor needs it
    // to take the listener off.
    facility_ = facility;
    closeListener_ = facility->addEventListener(context.windowId(), [self](cv::WindowEvent e) {
      if (self && e == cv::WindowEvent::Close) self->endInstaller();
    });
  }
}

// If the facility has already gone there is nothing to unregister from.
InstallPage::~InstallPage() {
  if (auto facility = facility_.lock()) facility->removeEventListener(closeListener_);
}

// Reached from the frame's close button and again from endInstaller(), so the flag stops the
// session from being closed twice. Clearing the prevent-close setting is what lets the window
// really close.
void InstallPage::releaseWindow() {
  if (released_) return;
  released_ = true;
  if (auto global = context_.registry().find<FFI>()) spawnLogged(global->close(), QStringLiteral("installer close"));
  if (auto facility = cv::MultiWindow::of(context_)) facility->setPreventClose(context_.windowId(), false);
}

// The flag is set first, so a further Close event during the shutdown returns at once. The session
// close is started before quitting, and the window is hidden so that it does not linger while the
// application ends.
void InstallPage::endInstaller() {
  if (ended_) return;
  ended_ = true;
  releaseWindow();
  if (auto facility = cv::MultiWindow::of(context_)) facility->hide(context_.windowId());
  auto &manager = CorvaneMultiWindowManager::of(context_);
  if (manager.quitApplication) manager.quitApplication();
}

// The window parameters are not used. The page is returned without a parent, so the caller has to
// place it.
QWidget *installerWindowRoot(cv::WindowContext &context, const nlohmann::json &) { return new InstallPage(context); }
