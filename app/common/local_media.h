// Readers of what the core reports about this machine's media, displays and input devices. Each
// takes the core's text as it came; a text that does not decode is logged and read as empty (or as
// far as it decoded), never thrown past the reader.
#pragma once

#include <QList>
#include <QPair>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

namespace cv {
class WindowContext;
}

namespace local_media {

// The local displays as rectangles, in list order. The empty text means none.
QList<QRectF> parseDisplays(const QString &text);

// The main display's resolution; none for the empty text, or without both "w" and "h" as integers.
std::optional<QSize> parseMainDisplay(const QString &text);
// The same, asked of the window's core.
std::optional<QSize> readMainDisplay(cv::WindowContext &context);

struct HwDecodings {
  bool h264 = false;
  bool h265 = false;
  bool operator==(const HwDecodings &) const = default;
};
HwDecodings parseHwdecodings(const QString &text);

// [key, label] pairs: keyboard input sources and privacy-mode implementations.
using KeyLabelPairs = QList<QPair<QString, QString>>;
KeyLabelPairs parseInputSources(const QString &text);
// None when the text does not decode (the settings card is then not shown).
std::optional<KeyLabelPairs> parsePrivacyModeImpls(const QString &text);
// The core lists no implementation at all: exactly "[]" (a list written otherwise does not count).
inline bool privacyModeImplsNone(const QString &text) { return text == QLatin1String("[]"); }

// Whether a local keyboard layout type has been chosen ("ISO" or "Not ISO").
inline bool isKbLayoutTypeChosen(const QString &type) {
  return type == QLatin1String("ISO") || type == QLatin1String("Not ISO");
}

}  // namespace local_media
