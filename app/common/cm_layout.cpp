/*
 * Computes the connection manager's layout and offered controls from plain values, keeping no
 * state between calls. cmPanelButtons first reduces the flags to a CmPanelState and then lists the
 * buttons of that state. The waiting and connected lists share cmElevationOffered, so both follow
 * one rule.
 */
#include "cm_layout.h"
#include "utils/json_limits.h"

#include <nlohmann/json.hpp>

CmWidths cmWidths(int w) {
  // A width of 280 gives a border of 20 and a card of 280 with no side page. A width of 720 gives
  // -20, which is reset to 0, so the card keeps 300 and the side page gets 420.
  int border = w > kCmMainWidth ? kCmWideWidth - w : kCmMainWidth - w;
  if (border < 0 || border > 50) border = 0;
  CmWidths out;
  out.main = kCmMainWidth - border;
  out.showSide = w > kCmMainWidth;
  out.side = out.showSide ? w - out.main : 0;
  return out;
}

CmPanelState cmPanelState(bool authorized, bool disconnected) {
  if (disconnected) return CmPanelState::disconnected;
  return authorized ? CmPanelState::connected : CmPanelState::waiting;
}

bool cmElevationOffered(const CmPanelInput &in) { return in.canElevate && in.showElevation && in.isRemote; }

QList<CmButton> cmPanelButtons(const CmPanelInput &in) {
  QList<CmButton> out;
  switch (cmPanelState(in.authorized, in.disconnected)) {
    case CmPanelState::waiting: {
      // Just the exact value "password" removes the accept buttons; an empty mode keeps them.
      // Cancel is offered either way.
      const bool clickAllowed = in.approveMode != QLatin1String("password");
      if (clickAllowed && cmElevationOffered(in)) out << CmButton::acceptAndElevate;
      if (clickAllowed) out << CmButton::accept;
      out << CmButton::cancel;
      break;
    }
    case CmPanelState::connected:
      // The two voice-call flags are tested separately, so with both set both pairs appear, this
      // one first.
      if (in.inVoiceCall) out << CmButton::audioInput << CmButton::stopVoiceCall;
      if (in.incomingVoiceCall) out << CmButton::acceptVoiceCall << CmButton::dismissVoiceCall;
      if (in.fromSwitch) out << CmButton::switchSides;
      if (cmElevationOffered(in)) out << CmButton::elevate;
      out << CmButton::disconnect;
      break;
    case CmPanelState::disconnected: out << CmButton::close; break;
  }
  return out;
}

QList<CmPermissionTile> cmPermissionTiles(bool isCamera, bool privacySupported) {
  const CmPermissionTile audio{QStringLiteral("Enable audio"), QStringLiteral("audio")};
  const CmPermissionTile recording{QStringLiteral("Enable recording session"), QStringLiteral("recording")};
  if (isCamera) return {audio, recording};
  QList<CmPermissionTile> out{
      {QStringLiteral("Enable keyboard/mouse"), QStringLiteral("keyboard")},
      {QStringLiteral("Enable clipboard"), QStringLiteral("clipboard")},
      audio,
      {QStringLiteral("Enable file copy and paste"), QStringLiteral("file")},
      {QStringLiteral("Enable remote restart"), QStringLiteral("restart")},
      recording,
      {QStringLiteral("Enable blocking user input"), QStringLiteral("block_input")},
  };
  if (privacySupported) out.append({QStringLiteral("Enable privacy mode"), QStringLiteral("privacy_mode")});
  return out;
}

bool privacyModeSupported(const QString &implsJson) {
  // "[]" is the core's way of saying none; so is an empty answer.
  const QString text = implsJson.trimmed();
  if (text.isEmpty()) return false;
  // Parsing also recognises an empty list with space inside the brackets, which a comparison with
  // "[]" would miss.
  const auto parsed = parseBoundedJsonOrDiscarded(text.toStdString());
  return !(parsed.is_array() && parsed.empty());
}
