// Storing the four server settings, and applying a configuration text taken from the clipboard.
// Both report through the fields' error texts and the window's toasts; neither knows a widget.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "common/server_config.h"
#include "observable.h"

namespace cv {
class WindowContext;
}

// Writers of the four fields a dialog shows (ID, relay and API server, key).
struct ServerConfigFields {
  std::function<void(const QString &)> idServer, relayServer, apiServer, key;
};

// The error texts shown under the ID, relay and API server fields (any may be null).
struct ServerConfigErrors {
  std::shared_ptr<cv::Observable<QString>> idServer, relayServer, apiServer;
};

// The three server addresses trimmed and stripped of one trailing "/", the key trimmed.
ServerConfig normalizedServerConfig(ServerConfig config);

// Checks and stores `config` (normalised first, and written into `fields` when given): the ID and
// relay servers are tested by the core, the API server must start with "http://" or "https://";
// each complaint goes into its error text and ends with false, storing nothing. Otherwise the four
// global options are written in order and a user signed in to an API server that changed is
// signed out of the old one; true.
QCoro::Task<bool> setServerConfig(cv::WindowContext &ctx, std::optional<ServerConfigFields> fields,
                                  ServerConfigErrors errors, ServerConfig config);

// Decodes and stores a configuration text (the clipboard's, absent when it held none) with
// setServerConfig; reports the outcome as a toast.
QCoro::Task<> importConfig(cv::WindowContext &ctx, std::optional<ServerConfigFields> fields, ServerConfigErrors errors,
                           std::optional<QString> text);
