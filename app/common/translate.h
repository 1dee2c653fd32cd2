// Texts shown to the user pass through the core's translations for the platform's locale.
#pragma once

#include <QString>

namespace cv {
class WindowContext;
}

// The platform's locale name, read once.
QString localeName();

// A text that starts with "Failed to" and holds ": " is translated piece by piece and joined again
// with ": "; any other text is translated whole. A failed or empty answer keeps the text itself.
QString translate(cv::WindowContext &ctx, const QString &text);

// The message rule of message boxes: a text that starts with "Failed" and holds ": " after its start
// is translated piece by piece; "<key>_tip rest of text" translates the key and the rest separately;
// anything else is translated whole.
QString translateMessage(cv::WindowContext &ctx, const QString &text);
