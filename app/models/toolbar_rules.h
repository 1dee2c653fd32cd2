// What the session toolbar shows, as plain rules: which of its items are placed for a session, the
// privacy-mode rule for display switching, and when the recording and mobile-action buttons show.
#pragma once

#include <QMap>
#include <QString>
#include <vector>

#include "models/conn_type.h"

// The toolbar's items in their order.
enum class ToolbarItem {
  pin,
  mainMonitorSwitch,
  mobileActions,
  monitor,
  control,
  display,
  keyboard,
  chat,
  voiceCall,
  record,
  close,
};

// Whether a peer in privacy mode may still switch displays: a "Mac OS" peer; a "Windows" peer of
// version 1.4.8 or later whose privacy-mode implementation is "privacy_mode_impl_mag" or
// "privacy_mode_impl_exclude_from_capture". `privacyImpl` empty (privacy mode off) always allows.
bool allowDisplaySwitchInPrivacyMode(const QString &platform, const QString &version, const QString &privacyImpl);

// True when dotted `version` is `minimum` or later, comparing the numbers part by part (missing
// parts and non-digits count as 0).
bool versionAtLeast(const QString &version, const QString &minimum);

struct ToolbarItemsInput {
  QString platform;
  QString version;
  QString privacyImpl;         // the peer's privacy-mode state: empty while off
  int displaysCount = 0;
  bool allowMainToolbarSwitch = false;  // local option "allow-monitor-switch-main-toolbar"
  ConnType connType = ConnType::defaultConn;
};

// The items placed, in order.
std::vector<ToolbarItem> toolbarItems(const ToolbarItemsInput &in);

// The mobile-actions button shows for an "Android" peer only.
bool mobileActionsShown(const QString &platform);

// The recording button: absent with "hide-recording-button" on; absent when not recording and the
// peer withdrew "recording" (an absent permission allows); kept while a recording runs.
bool recordButtonShown(bool hideRecordingButton, bool recording, const QMap<QString, bool> &permissions);
