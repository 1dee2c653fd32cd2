/*
 * Plain text rules with no state kept between calls: options JSON becomes two shortcut flags, the
 * flags become words for the installer, and a folder and a name become one path.
 */
#include "install_options.h"

#include "utils/json_limits.h"

InstallFlags parseInstallOptions(const QString &text) {
  InstallFlags flags;
  const nlohmann::json options = parseBoundedJsonOrDiscarded(text.toStdString());
  if (options.is_discarded() || !options.is_object()) return flags;
  // The number 0, false or a missing key leaves the shortcut on.
  auto off = [&options](const char *key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() && it->get<std::string>() == "0";
  };
  flags.startMenuShortcuts = !off("STARTMENUSHORTCUTS");
  flags.desktopIcon = !off("DESKTOPSHORTCUTS");
  return flags;
}

QString installOptionsText(const InstallFlags &flags) {
  QString out;
  if (flags.startMenuShortcuts) out += QStringLiteral(" startmenu");
  if (flags.desktopIcon) out += QStringLiteral(" desktopicon");
  return out;
}

QString joinInstallPath(const QString &folder, const QString &appName) {
  const bool windows = (folder.size() >= 2 && folder[0].isLetter() && folder[1] == QLatin1Char(':')) ||
                       folder.contains(QLatin1Char('\\'));
  const QChar sep = windows ? QLatin1Char('\\') : QLatin1Char('/');
  // Trailing separators go but one character stays: "D:\" becomes "D:" and gets its backslash back
  // below.
  QString base = folder;
  while (base.size() > 1 && (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))) base.chop(1);
  // The root is itself the separator; adding another would give "//name".
  if (base == QStringLiteral("/")) return base + appName;
  return base + sep + appName;
}
