// Small text helpers shared by every screen.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <chrono>
#include <functional>

#include <QByteArray>

// "1023.00 B", "1.00 KB", "1.50 MB", "2.00 GB".
QString readableFileSize(double bytes);
// "01:02:05"; hours are not limited to 24 ("100:00:00").
QString formatDurationToTime(std::chrono::seconds duration);
// A tooltip text that shows `text` literally, also when it looks like markup.
QString plainToolTip(const QString &text);
// `text` with a zero-width space between the characters of every run of more than `longestRun`
// characters without white space, so that a wrapping label can break a long file name or path
// anywhere instead of cutting it off; shorter words still break only at their spaces. Whole
// characters (grapheme clusters) are never split.
QString breakableText(const QString &text, int longestRun = 24);
// The first character in upper case, the rest unchanged.
QString toCapitalized(const QString &text);
// "Relayed and encrypted connection (TCP)" and its three siblings, each passed through `translate`.
QString getConnectionText(bool secure, bool direct, const QString &streamType,
                          const std::function<QString(const QString &)> &translate);
// Edges included.
bool isPointInRect(const QPointF &point, const QRectF &rect);

// An HTTP body as text: UTF-8 with malformed sequences replaced.
QString decodeHttpResponse(const QByteArray &body);
