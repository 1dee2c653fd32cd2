/*
 * Decides from platform, version, displays, connection type and permissions which toolbar buttons
 * are offered. The functions keep no state. toolbarItems asks the privacy-mode rule once and
 * applies the answer to both monitor items, and that rule compares versions numerically, part by
 * part.
 */
#include "toolbar_rules.h"

#include <QStringList>
#include <algorithm>

namespace {
long long versionPart(const QString &part) {
  long long n = 0;
  for (QChar c : part) {
    if (!c.isDigit()) break;
    // The cap keeps a long run of digits from overflowing. Reading stops at the first other
    // character, so "8-beta" counts as 8 and "beta" as 0.
    n = std::min<long long>(n * 10 + c.digitValue(), 1'000'000'000LL);
  }
  return n;
}
}  // namespace

bool versionAtLeast(const QString &version, const QString &minimum) {
  const QStringList a = version.split(QLatin1Char('.'));
  const QStringList b = minimum.split(QLatin1Char('.'));
  const qsizetype n = std::max(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    // Missing parts count as 0, so "1.4" equals "1.4.0", and "1.10" is newer than "1.9".
    const long long x = i < a.size() ? versionPart(a[i]) : 0;
    const long long y = i < b.size() ? versionPart(b[i]) : 0;
    if (x != y) return x > y;
  }
  return true;
}

bool allowDisplaySwitchInPrivacyMode(const QString &platform, const QString &version, const QString &privacyImpl) {
  if (privacyImpl.isEmpty()) return true;
  if (platform == QLatin1String("Mac OS")) return true;
  if (platform == QLatin1String("Windows") && versionAtLeast(version, QStringLiteral("1.4.8")))
    return privacyImpl == QLatin1String("privacy_mode_impl_mag") ||
           privacyImpl == QLatin1String("privacy_mode_impl_exclude_from_capture");
  return false;
}

std::vector<ToolbarItem> toolbarItems(const ToolbarItemsInput &in) {
  const bool switchAllowed = allowDisplaySwitchInPrivacyMode(in.platform, in.version, in.privacyImpl);
  std::vector<ToolbarItem> items{ToolbarItem::pin};
  if (switchAllowed && in.displaysCount > 1 && in.allowMainToolbarSwitch) items.push_back(ToolbarItem::mainMonitorSwitch);
  items.push_back(ToolbarItem::mobileActions);
  if (switchAllowed && in.displaysCount >= 2) items.push_back(ToolbarItem::monitor);
  items.push_back(ToolbarItem::control);
  items.push_back(ToolbarItem::display);
  if (in.connType == ConnType::defaultConn) items.push_back(ToolbarItem::keyboard);
  for (ToolbarItem i : {ToolbarItem::chat, ToolbarItem::voiceCall, ToolbarItem::record, ToolbarItem::close}) items.push_back(i);
  return items;
}

bool mobileActionsShown(const QString &platform) { return platform == QLatin1String("Android"); }

bool recordButtonShown(bool hideRecordingButton, bool recording, const QMap<QString, bool> &permissions) {
  if (hideRecordingButton) return false;
  // A running recording keeps its button even when the permission is withdrawn, so it can still be
  // stopped; an absent permission entry counts as granted.
  if (!recording && !permissions.value(QStringLiteral("recording"), true)) return false;
  return true;
}
