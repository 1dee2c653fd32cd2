// The root page of a remote-desktop window: one tab per remote session over the session pages,
// with the relative-mouse hint in the tab bar and the remote device's key entries in the tab menu.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tabs_page.h"

namespace cv {
class WindowContext;
}
class RelativeMouseModeHint;

// The parameters of a remote-desktop tab (the window's start parameters or a `new_remote_desktop`
// request) read from their JSON. Fails with std::invalid_argument when `session_id` is given but
// is not a UUID text.
RemotePageParams remotePageParamsFromJson(const nlohmann::json &params);

// Menu entries that send a key combination to a session's peer; both close the menu when pressed.
namespace RemoteMenuEntry {
PopupMenuItem insertLock(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss);
PopupMenuItem insertCtrlAltDel(cv::WindowContext &ctx, const QUuid &sessionId, std::function<void()> dismiss);
}  // namespace RemoteMenuEntry

class ConnectionTabPage : public SessionTabsPage {
  Q_OBJECT
 public:
  ConnectionTabPage(cv::WindowContext &ctx, nlohmann::json params, QWidget *parent = nullptr);

  RelativeMouseModeHint *relativeMouseModeHint() const { return hint_; }

 protected:
  // An open tab is only selected by a request; no second page (and no second session) is made.
  void addSession(const nlohmann::json &params, bool fromRequest) override;
  QHash<QString, bool> &closeSessionOnDispose() override;
  // Restart, Insert Lock and Insert Ctrl + Alt + Del, as the session's permissions allow.
  void addSessionMenuEntries(std::vector<PopupMenuItem> &items, const QString &key, const std::shared_ptr<FFI> &session,
                             const std::function<void()> &dismiss) override;
  void tabRemoved(const QString &key) override;

 private:
  TabInfo makeTab(const RemotePageParams &p);

  RelativeMouseModeHint *hint_ = nullptr;
};
