// The "ID/Relay Server" dialog, which edits the ID, relay and API servers and the key, and the two
// title-row buttons that move the four settings through the clipboard as a configuration text.
#pragma once

#include <QList>
#include <QPointer>
#include <functional>

#include "common/server_config.h"
#include "models/server_settings.h"

class OverlayDialogManager;
class QLineEdit;
class QToolButton;
namespace cv {
class WindowContext;
}

// Reads the global options and opens the dialog with them on `manager`; `refresh` runs after the
// dialog stored new settings.
void showServerSettings(OverlayDialogManager &manager, std::function<void()> refresh = {});
// Opens the dialog filled from `config`.
void showServerSettingsWithValue(const ServerConfig &config, OverlayDialogManager &manager,
                                 std::function<void()> refresh = {});
// The window's global dialog manager, or null when the window has no global session object.
OverlayDialogManager *windowDialogManager(cv::WindowContext &ctx);

// "Import server config" (applies the clipboard's text to `editors` and stores it) and "Export
// Server Config" (puts the text of the editors' trimmed values on the clipboard). `editors`: ID,
// relay, API server, key.
QList<QToolButton *> ServerConfigImportExportWidgets(cv::WindowContext &ctx, QList<QPointer<QLineEdit>> editors,
                                                     ServerConfigErrors errors, QWidget *parent = nullptr);
