// Opening addresses in the browser: only web addresses are ever handed to the system.
#pragma once

#include <QString>
#include <QUrl>

// True when the text parses as a URL with a host whose scheme is exactly http or https.
bool isWebUrl(const QString &text);
// Opens a web address in the browser; anything else is refused (logged). Returns whether it opened.
bool launchUrl(const QString &text);
