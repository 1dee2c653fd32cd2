// The one logging function of the program: plain lines on the debug output, secrets masked.
#pragma once

#include <QString>
#include <functional>

namespace cv {

// Writes one line. Whatever the line carries, passwords and tokens are masked first, and control
// and bidirectional characters are escaped (a peer's file name cannot split the line, send escape
// sequences to a terminal or reorder what a reader sees).
void log(const QString &line);

// `text` with every control character (C0, DEL, C1) and every invisible formatting or
// bidirectional character written out: "\n", "\r", "\t", "\x1B", "\u202E". Other characters,
// backslashes included, stay as they are. For showing and logging names that come from a peer.
QString escapeControls(const QString &text);

// Masks the value after "--password", JSON keys and query parameters that hold secrets
// (password, connToken, tokens, keys of the account), and returns the result.
QString maskSecrets(const QString &text);

// Tests can watch the log; a sink sees every line after masking. Returns an id for removeLogSink.
int addLogSink(std::function<void(const QString &)> sink);
void removeLogSink(int id);

}  // namespace cv
