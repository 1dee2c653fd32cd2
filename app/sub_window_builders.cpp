/*
 * Turns a window kind and its parameters into that window's root widget. buildWindowRoot looks for
 * a builder among the overrides kept in the window's context, then in the built-in switch, and
 * puts a title page in place of a missing builder or a null result. Overrides have to be in place
 * before that call, because the choice is made there once.
 */
#include "sub_window_builders.h"

#include "desktop/file_transfer_window.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/server_page.h"
#include "desktop/pages/view_camera_tab_page.h"
#include "desktop/port_forward_window.h"
#include "desktop/remote_window.h"
#include "desktop/terminal_window.h"

#include <QLabel>
#include <QVBoxLayout>

QString toString(WindowRoot root) {
  switch (root) {
    case WindowRoot::RemoteDesktop: return QStringLiteral("WindowRoot.RemoteDesktop");
    case WindowRoot::FileTransfer: return QStringLiteral("WindowRoot.FileTransfer");
    case WindowRoot::ViewCamera: return QStringLiteral("WindowRoot.ViewCamera");
    case WindowRoot::PortForward: return QStringLiteral("WindowRoot.PortForward");
    case WindowRoot::Terminal: return QStringLiteral("WindowRoot.Terminal");
    case WindowRoot::ConnectionManager: return QStringLiteral("WindowRoot.ConnectionManager");
    case WindowRoot::Installer: return QStringLiteral("WindowRoot.Installer");
  }
  // Reached only for a value outside the listed kinds; the result is then a null QString.
  return {};
}

WindowRootBuilder defaultWindowRootBuilder(WindowRoot root) {
  // Each screen is registered here as it is built.
  switch (root) {
    case WindowRoot::RemoteDesktop: return remoteDesktopWindowRoot;
    case WindowRoot::ConnectionManager: return connectionManagerWindowRoot;
    case WindowRoot::FileTransfer: return fileTransferWindowRoot;
    case WindowRoot::ViewCamera: return viewCameraWindowRoot;
    case WindowRoot::PortForward: return DesktopPortForwardScreen::build;
    case WindowRoot::Terminal: return DesktopTerminalScreen::build;
    case WindowRoot::Installer: return installerWindowRoot;
  }
  return {};
}

WindowRootBuilders &WindowRootBuilders::of(cv::WindowContext &context) {
  auto found = context.registry().find<WindowRootBuilders>();
  // Stored in the registry, so later calls for this context get the same set and its overrides
  // persist.
  if (!found) found = context.registry().put(std::make_shared<WindowRootBuilders>(), {}, true);
  return *found;
}

QWidget *buildWindowRoot(cv::WindowContext &context, WindowRoot root, const nlohmann::json &params,
                         const QString &title) {
  WindowRootBuilder builder;
  const auto &overrides = WindowRootBuilders::of(context).overrides;
  if (auto it = overrides.find(root); it != overrides.end()) builder = it->second;
  // An override entry that holds an empty function also lands here and gets the default.
  if (!builder) builder = defaultWindowRootBuilder(root);
  QWidget *view = builder ? builder(context, params) : nullptr;
  return view ? view : placeholderPage(title);
}

QWidget *placeholderPage(const QString &title) {
  auto *page = new QWidget;
  page->setObjectName(QStringLiteral("cvPlaceholderPage"));
  // The page has no parent, so the caller owns it; the layout and label go with it.
  auto *lay = new QVBoxLayout(page);
  auto *label = new QLabel(title, page);
  label->setObjectName(QStringLiteral("cvPlaceholderTitle"));
  // Plain text shows a title such as "<b>x</b>" literally instead of as markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  lay->addWidget(label);
  return page;
}
