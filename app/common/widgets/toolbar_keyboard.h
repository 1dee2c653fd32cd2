// The session toolbar's "Keyboard Settings" menu without its widgets: the keyboard modes offered,
// the input sources, the view-mode and own-cursor switches, the keyboard and mouse toggles, and the
// Android keys.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

#include "models/display_menu_entries.h"

class FFI;
namespace cv {
class WindowContext;
}

struct InputModeMenu {
  QString key;    // the mode's name for the core
  QString label;  // translation key
};
// legacy, map, translate, in menu order.
const QList<InputModeMenu> &inputModeMenus();

// The modes offered, in menu order. With input source "Input source 2" the offer is "map" when
// supported, else "legacy" when supported, else not restricted; a Wayland peer is offered "map"
// only; an unsupported mode is never offered.
QStringList keyboardModesOffered(const QString &inputSource, bool waylandPeer,
                                 const std::function<bool(const QString &mode)> &supported);

// The keyboard-mode radios of the session (the current mode read from the core, "legacy" when
// absent). Choosing one sets it in the core, then reloads the input model's mode.
QCoro::Task<std::vector<TRadioMenu>> keyboardModeRadios(std::shared_ptr<FFI> ffi);

// The core's input-source list, a JSON list of [value, label] pairs. Empty, undecodable (logged)
// or with fewer than two pairs: none.
std::optional<QList<QPair<QString, QString>>> parseInputSources(cv::WindowContext &ctx, const QString &text);
// The input-source radios, or none when the section is left out.
std::optional<std::vector<TRadioMenu>> inputSourceRadios(const std::shared_ptr<FFI> &ffi);

// "View Mode" and "Show my cursor".
TToggleMenu viewModeToggle(const std::shared_ptr<FFI> &ffi);
TToggleMenu showMyCursorToggle(const std::shared_ptr<FFI> &ffi);
QCoro::Task<> changeViewMode(std::shared_ptr<FFI> ffi, bool value);
QCoro::Task<> changeShowMyCursor(std::shared_ptr<FFI> ffi, bool value);
bool showMyCursorOffered(const QString &platform);

// Swap control-command, relative mouse mode, reverse mouse wheel, swap mouse buttons.
std::vector<TToggleMenu> toolbarKeyboardToggles(const std::shared_ptr<FFI> &ffi);

// The Android keys ("Back" ... "Power") for an Android peer at 1.2.7 or later, else none.
struct ToolbarKeyAction {
  QString key;
  std::function<void()> onPressed;
};
std::vector<ToolbarKeyAction> androidKeyActions(const std::shared_ptr<FFI> &ffi);
