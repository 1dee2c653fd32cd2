// The session toolbar's "Control Actions" menu as a list of entries, computed anew each time the
// menu opens from the session's kind, the peer's platform, version and permissions, the session's
// view-only state and a few answers of the core. Nothing here builds a widget: the toolbar's menu
// turns the entries into rows.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class FFI;
namespace cv {
class ObservableNotifier;
class WindowContext;
}  // namespace cv

struct TTextMenu {
  QString key;    // the untranslated label, naming the entry
  QString label;  // what the row shows
  // A label that follows a state: the row re-reads `liveLabel` whenever `labelChanged` fires.
  std::function<QString()> liveLabel;
  cv::ObservableNotifier *labelChanged = nullptr;
  std::function<void()> onPressed;  // empty: the row is disabled
  struct TrailingIcon {
    QString icon;
    QString tooltip;
    std::function<void()> onPressed;
  };
  std::optional<TrailingIcon> trailingIcon;
  bool divider = false;

  QString currentLabel() const { return liveLabel ? liveLabel() : label; }
  bool enabled() const { return static_cast<bool>(onPressed); }
};

// The entries for the session `ffi` of peer `id`, in menu order. Only reads state.
std::vector<TTextMenu> toolbarControls(cv::WindowContext &ctx, const QString &id, const std::shared_ptr<FFI> &ffi);

// The "OS Password" entry: types the stored password on the peer's login screen, or asks for one.
QCoro::Task<> handleOsPasswordAction(std::shared_ptr<FFI> ffi);
// The entry's edit icon: the OS-password dialog in edit mode; the press the menu also reports on
// the entry then does nothing.
void handleOsPasswordEditIcon(const std::shared_ptr<FFI> &ffi);

// "Send clipboard keystrokes": after the Wayland consent where one is needed, types the
// clipboard's text on the peer (nothing for an empty clipboard).
QCoro::Task<> sendClipboardKeystrokes(std::shared_ptr<FFI> ffi, QString id);
// The screenshot entry: refused with a box while all displays are shown in one view; otherwise
// asks the core and blocks the entry until the answer or the wait ends.
void takeScreenshot(const std::shared_ptr<FFI> &ffi);
