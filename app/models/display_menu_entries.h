// The entry lists of the session toolbar's Display menu, computed for one session: display
// toggles, cursor toggles, privacy mode, codec, image quality, view style and virtual displays.
// The builders know no widgets: they return plain records that the menu turns into rows. Every
// handler ignores a call without a value (except "Custom" image quality, which opens its dialog
// in any case) and does not check the core's answer: the next build shows what the core reports.
#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class FFI;
class PeerInfo;
namespace cv {
class WindowContext;
}

// A check-box entry. An entry without handler is shown disabled.
struct TToggleMenu {
  QString child;  // the label, translated where the entry says so
  std::optional<bool> value;
  std::function<void(std::optional<bool>)> onChanged;
  bool enabled() const { return static_cast<bool>(onChanged); }
};

// A radio entry of a group; selected when `value` equals `groupValue`.
struct TRadioMenu {
  QString child;
  QString value;
  QString groupValue;
  std::function<void(std::optional<QString>)> onChanged;
  bool enabled() const { return static_cast<bool>(onChanged); }
  bool selected() const { return value == groupValue; }
};

// When a privacy-mode entry of this window last asked the core to switch privacy mode. Before the
// first switch it reads an hour ago.
struct TogglePrivacyModeTime {
  QDateTime value = QDateTime::currentDateTime().addSecs(-3600);
  static QDateTime get(cv::WindowContext &ctx);
  static void touch(cv::WindowContext &ctx);
};

// Opens the custom image quality dialog of a session. The window that has the dialog installs its
// opener; without one the request is logged.
struct CustomImageQualityDialogSeam {
  std::function<void(const QUuid &sessionId, const QString &peerId, const std::shared_ptr<FFI> &ffi)> open;
  static void install(cv::WindowContext &ctx, decltype(open) opener);
  static void openFor(cv::WindowContext &ctx, const QUuid &sessionId, const QString &peerId,
                      const std::shared_ptr<FFI> &ffi);
};

// Whether displays may be switched while that privacy-mode implementation is active: always on
// "Mac OS"; on "Windows" from version 1.4.8 with the magnifier or exclude-from-capture
// implementation; never otherwise.
bool allowDisplaySwitchInPrivacyMode(cv::WindowContext &ctx, const PeerInfo &peerInfo, const QString &implKey);

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString peerId, std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString peerId, std::shared_ptr<FFI> ffi);
// `privacyModeState`: the key in force, empty while privacy mode is off.
std::vector<TToggleMenu> toolbarPrivacyMode(const QString &privacyModeState, const std::shared_ptr<FFI> &ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString peerId, std::shared_ptr<FFI> ffi);
QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(std::shared_ptr<FFI> ffi);

// Turning privacy mode on needs display 1 shown in a single-UI session unless the implementation
// allows switching; otherwise the session gets "Please switch to Display 1 first" and false.
bool checkDisplayAllowedForPrivacyMode(const std::shared_ptr<FFI> &ffi, const QString &implKey, std::optional<bool> on);

// The virtual-display submenu: for an installed Windows peer with the program's own driver, four
// numbered check entries; with the third-party driver a count with minus and plus. Both end with
// "Plug out all". Every action is disabled while privacy mode is on.
bool showVirtualDisplayMenu(const std::shared_ptr<FFI> &ffi);
struct VirtualDisplayMenu {
  enum class Kind { none, own, thirdParty } kind = Kind::none;
  std::vector<TToggleMenu> displays;  // own driver: "Virtual display 1" .. 4
  int count = 0;                      // third-party driver: plugged in now
  std::function<void()> minus, plus;  // third-party driver; absent = disabled
  QString plugOutAllLabel;
  std::function<void()> plugOutAll;   // absent = disabled
};
VirtualDisplayMenu getVirtualDisplayMenuChildren(const std::shared_ptr<FFI> &ffi, const QString &peerId,
                                                 std::function<void()> callback = nullptr);
