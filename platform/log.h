// The one logging function of the program: plain lines on the debug output, secrets masked.
#pragma once

#include <QString>
#include <functional>

namespace cv {

// Writes one line. Whatever the line carries, passwords and tokens are masked first.
void log(const QString &line);

// Masks the value after "--password", JSON keys and query parameters that hold secrets
// (password, connToken, tokens, keys of the account), and returns the result.
QString maskSecrets(const QString &text);

// Tests can watch the log; a sink sees every line after masking. Returns an id for removeLogSink.
int addLogSink(std::function<void(const QString &)> sink);
void removeLogSink(int id);

}  // namespace cv
