// The timing rules of automatic reconnects: the doubling wait between retries and the window of
// time in which an offline peer is retried on its own. Plain functions, no timers: the session
// model owns the timers, and tests step through the rules.
#pragma once

#include <QString>
#include <chrono>
#include <limits>
#include <optional>

// The longest wait between automatic reconnects, in seconds: the longest a timer takes in
// milliseconds. Doubling stops there, so a long run of failures never wraps the wait round to a
// negative or tiny value.
inline constexpr int kMaxReconnectTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

// The wait after `seconds`: twice as long, at most kMaxReconnectTimeoutSeconds.
int doubledReconnectTimeout(int seconds);
// A wait of `seconds` units of `unitMs` milliseconds as a timer interval, kept within a timer's
// range (and at least 0).
int reconnectDelayMs(int seconds, int unitMs = 1000);

// Whether an offline peer is still retried: the first call opens the window (`start` is set to
// `now`); later calls answer true while fewer than `windowSeconds` whole seconds have passed.
bool offlineRetryAllowed(std::optional<std::chrono::steady_clock::time_point> &start,
                         std::chrono::steady_clock::time_point now, int windowSeconds = 30);

// The "peer went offline" error that is retried automatically: type "error", title
// "Connection Error", text "Remote desktop is offline", and the peer's information arrived.
bool isRetriableOfflineError(const QString &type, const QString &title, const QString &text, bool peerInfoReceived);
