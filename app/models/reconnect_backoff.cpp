/*
 * Computes reconnect waits and retry decisions from the caller's values alone, clamping instead of
 * overflowing.
 */
#include "reconnect_backoff.h"

#include <algorithm>

int doubledReconnectTimeout(int seconds) {
  // Zero or less counts as a first wait of 1, so doubling gives 2.
  if (seconds < 1) return 2;
  return seconds > kMaxReconnectTimeoutSeconds / 2 ? kMaxReconnectTimeoutSeconds : seconds * 2;
}

int reconnectDelayMs(int seconds, int unitMs) {
  // Multiplied in 64 bits: 3,000,000 s is 3,000,000,000 ms, which an int cannot hold; the next
  // line cuts it to 2147483647.
  const qint64 ms = static_cast<qint64>(std::max(seconds, 0)) * std::max(unitMs, 0);
  return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

bool offlineRetryAllowed(std::optional<std::chrono::steady_clock::time_point> &start,
                         std::chrono::steady_clock::time_point now, int windowSeconds) {
  if (!start) {
    start = now;
    return true;
  }
  // Whole seconds, rounded down: with a window of 30, 29.9 s still passes and 30.0 s does not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *start).count() < windowSeconds;
}

bool isRetriableOfflineError(const QString &type, const QString &title, const QString &text, bool peerInfoReceived) {
  return peerInfoReceived && type == QLatin1String("error") && title == QLatin1String("Connection Error") &&
         text == QLatin1String("Remote desktop is offline");
}
