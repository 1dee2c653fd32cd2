// The installer's plain rules: the shortcut flags read from the core's install options, the flag
// text handed back to it, and the folder the program goes into.
#pragma once

#include <QString>

struct InstallFlags {
  bool startMenuShortcuts = true;
  bool desktopIcon = true;
};

// The core's JSON object: a flag is off only when its key (STARTMENUSHORTCUTS, DESKTOPSHORTCUTS)
// holds exactly the text "0". A text that is not a JSON object reads as {} (both on).
InstallFlags parseInstallOptions(const QString &text);
// "" / " startmenu" / " desktopicon" / " startmenu desktopicon".
QString installOptionsText(const InstallFlags &flags);
// The picked folder joined with the application's name by one separator: a Windows folder
// ("D:\Apps", "D:\") takes "\", any other "/" ("/opt/" gives "/opt/Taveron").
QString joinInstallPath(const QString &folder, const QString &appName);
