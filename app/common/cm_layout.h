// The connection-manager window's layout and control rules as plain functions: how the window's
// width splits between the side page and the client's card, which state a client's panel is in,
// and which buttons and permission tiles the card offers. The views only draw what these say.
#pragma once

#include <QList>
#include <QString>

// Nominal widths of the window without and with the side page.
inline constexpr int kCmMainWidth = 300;
inline constexpr int kCmWideWidth = 700;

struct CmWidths {
  int main = kCmMainWidth;
  int side = 0;  // 0: no side page
  bool showSide = false;
};

// The split of an available width `w`. The part of the nominal width (700, else 300) that the
// window frame takes is counted against the card, unless it is negative or more than 50 pixels, in
// which case it is taken for no frame at all. 690 gives 290 / 400; 640 gives 300 / 340.
CmWidths cmWidths(int w);

enum class CmPanelState { waiting, connected, disconnected };

// Waiting until authorized; then connected until the core reports the end. An ended connection is
// disconnected whether or not it was ever accepted: nothing is left to accept.
CmPanelState cmPanelState(bool authorized, bool disconnected);

// The control panel's buttons, top to bottom.
enum class CmButton {
  acceptAndElevate,
  accept,
  cancel,
  audioInput,
  stopVoiceCall,
  acceptVoiceCall,
  dismissVoiceCall,
  switchSides,
  elevate,
  disconnect,
  close,
};

struct CmPanelInput {
  bool authorized = false;
  bool disconnected = false;
  bool isRemote = true;          // a remote-control client (elevation is only for those)
  QString approveMode;           // raw: "password", "click", "password-click" or empty
  bool canElevate = false;       // the core can elevate at all
  bool showElevation = false;    // the core offers elevation now
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  bool fromSwitch = false;
};

QList<CmButton> cmPanelButtons(const CmPanelInput &in);
// Elevation is offered: the core can elevate, it offers it now, and the client controls the screen.
bool cmElevationOffered(const CmPanelInput &in);

// One permission tile of the board: its text (to translate), the name the core knows it by.
struct CmPermissionTile {
  QString text;
  QString name;
};

// The tiles for a client: two for a camera, else six plus privacy mode when the core has an
// implementation of it.
QList<CmPermissionTile> cmPermissionTiles(bool isCamera, bool privacySupported);
// The core's answer to main_supported_privacy_mode_impls is neither empty nor an empty list.
bool privacyModeSupported(const QString &implsJson);
