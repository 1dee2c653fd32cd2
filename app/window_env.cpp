/*
 * Turns window kinds into text and indexes into kinds, and keeps one set of launch facts per
 * window context.
 */
#include "window_env.h"

#include <memory>

QString nameOf(WindowType type) {
  switch (type) {
    case WindowType::Main: return QStringLiteral("Main");
    case WindowType::RemoteDesktop: return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer: return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera: return QStringLiteral("ViewCamera");
    case WindowType::PortForward: return QStringLiteral("PortForward");
    case WindowType::Terminal: return QStringLiteral("Terminal");
    // Leaves the switch to share the final return with values outside the enumeration.
    case WindowType::Unknown: break;
  }
  return QStringLiteral("Unknown");
}

QString toString(WindowType type) { return QStringLiteral("WindowType.") + nameOf(type); }

QString toString(DesktopType type) {
  QString name;
  switch (type) {
    case DesktopType::main: name = QStringLiteral("main"); break;
    case DesktopType::remote: name = QStringLiteral("remote"); break;
    case DesktopType::fileTransfer: name = QStringLiteral("fileTransfer"); break;
    case DesktopType::viewCamera: name = QStringLiteral("viewCamera"); break;
    case DesktopType::portForward: name = QStringLiteral("portForward"); break;
    case DesktopType::terminal: name = QStringLiteral("terminal"); break;
    case DesktopType::cm: name = QStringLiteral("cm"); break;
  }
  return QStringLiteral("DesktopType.") + name;
}

WindowType windowTypeFromIndex(qint64 index) {
  // The upper bound is Terminal's position: 5 gives Terminal and 6 gives Unknown. A kind added
  // before Unknown needs this bound raised, or its index still gives Unknown.
  if (index < 0 || index > 5) return WindowType::Unknown;
  return static_cast<WindowType>(index);
}

WindowEnv &WindowEnv::of(cv::WindowContext &context) {
  // A newly created set has its optional fields unset, so readers must cope with a missing kind,
  // as getWindowName does.
  if (auto existing = context.registry().find<WindowEnv>()) return *existing;
  return *context.registry().put(std::make_shared<WindowEnv>(), {}, true);
}
