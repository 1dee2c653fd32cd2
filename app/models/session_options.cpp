/*
 * Turns the stored texts of a session's options into the values in force and fetches some of those
 * texts from the core. The conversions are plain functions without state, so their results depend
 * on the arguments alone. Numbers read as decimals pass through one helper that yields either a
 * finite value or nothing, and each caller then supplies its own default and range. The coroutines
 * at the end add only the awaited read and hand its result to the matching conversion.
 */
#include "models/session_options.h"

#include <algorithm>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/canvas_geometry.h"

namespace {

// A decimal number, or nothing for the empty text; a text that is not one is logged.
std::optional<double> decimal(const QString &key, const std::optional<QString> &text) {
  // Trimming first makes a text of blanks count as unset, so it gives the default without a log
  // line.
  const QString t = text.value_or(QString()).trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  const double v = t.toDouble(&ok);
  if (ok && std::isfinite(v)) return v;
  cv::log(QStringLiteral("Invalid value of ") + key + QStringLiteral(": \"") + t + QStringLiteral("\", using the default"));
  return std::nullopt;
}

}  // namespace

// The parse here only decides whether to log. The value itself comes from parseCustomScalePercent,
// which gets the text unchanged, null included.
int SessionOptions::customScalePercent(const std::optional<QString> &text) {
  const QString t = text.value_or(QString());
  bool ok = false;
  t.toInt(&ok);
  if (!ok && !t.isEmpty())
    cv::log(QStringLiteral("Invalid value of custom_scale_percent: \"") + t + QStringLiteral("\", using 100"));
  return parseCustomScalePercent(text);
}

int SessionOptions::customFps(const std::optional<QString> &text) {
  const std::optional<double> v = decimal(QStringLiteral("custom-fps"), text);
  // Out of range means the default, not the nearest limit: "4" and "121" both give 30. The check
  // comes before the cast, which drops the fraction: "59.9" gives 59.
  if (!v || *v < kMinFps || *v > kMaxFps) return kDefaultFps;
  return static_cast<int>(*v);
}

ToolbarEdge SessionOptions::toolbarEdge(const std::optional<QString> &text, bool multiEdge) {
  // The names below are matched exactly, including case.
  if (!multiEdge || !text) return ToolbarEdge::top;
  if (*text == QLatin1String("right")) return ToolbarEdge::right;
  if (*text == QLatin1String("bottom")) return ToolbarEdge::bottom;
  if (*text == QLatin1String("left")) return ToolbarEdge::left;
  return ToolbarEdge::top;
}

QString SessionOptions::edgeName(ToolbarEdge edge) {
  switch (edge) {
    case ToolbarEdge::right: return QStringLiteral("right");
    case ToolbarEdge::bottom: return QStringLiteral("bottom");
    case ToolbarEdge::left: return QStringLiteral("left");
    case ToolbarEdge::top: break;
  }
  // Top is returned after the switch, so a value outside the enumerators also gets a valid name.
  return QStringLiteral("top");
}

// Each side is parsed and clamped on its own before the two are ordered: "1.4" and "0.3" become
// 1.0 and 0.3, then the range 0.3..1.0.
SessionOptions::Bounds SessionOptions::dragBounds(const QString &left, const QString &right) {
  Bounds b;
  // Fractions of the free width: beyond 0..1 the toolbar would be placed off the window.
  b.lower = std::clamp(decimal(QStringLiteral("remote-menubar-drag-left"), left).value_or(0.0), 0.0, 1.0);
  b.upper = std::clamp(decimal(QStringLiteral("remote-menubar-drag-right"), right).value_or(1.0), 0.0, 1.0);
  // std::clamp is undefined when the lower bound lies above the upper one.
  if (b.lower > b.upper) std::swap(b.lower, b.upper);
  return b;
}

double SessionOptions::toolbarFraction(ToolbarEdge edge, bool multiEdge, const std::optional<QString> &frac,
                                       const std::optional<QString> &dragX, Bounds topBottom) {
  // Without multi-edge docking the edge passed in is ignored, so that the top edge's bounds apply
  // below.
  if (!multiEdge) edge = ToolbarEdge::top;
  const std::optional<double> x = decimal(QStringLiteral("remote-menubar-drag-x"), dragX);
  double value = 0.5;
  if (multiEdge) {
    // A stored fraction is the one in force, also when it is not a number (then the middle).
    if (frac && !frac->isEmpty()) value = decimal(QStringLiteral("remote-menubar-frac"), frac).value_or(0.5);
    else if (edge == ToolbarEdge::top) value = x.value_or(0.5);
  } else {
    value = x.value_or(0.5);
  }
  const bool horizontal = edge == ToolbarEdge::top || edge == ToolbarEdge::bottom;
  // The drag bounds hold for horizontal edges only. With bounds 0.2..0.7, a fraction of "0.9"
  // gives 0.7 on the top edge but stays 0.9 on the left one.
  Bounds b = horizontal ? topBottom : Bounds{};
  // The bounds may come from any caller, not just dragBounds, so they are brought into range and
  // order again before the final clamp.
  b.lower = std::clamp(b.lower, 0.0, 1.0);
  b.upper = std::clamp(b.upper, 0.0, 1.0);
  if (b.lower > b.upper) std::swap(b.lower, b.upper);
  return std::clamp(value, b.lower, b.upper);
}

QString SessionOptions::codecPreference(const std::optional<QString> &text) { return text.value_or(QString()); }

// Only null gets the default; a stored empty text is returned as it is.
QString SessionOptions::privacyModeImplKey(const std::optional<QString> &text) {
  return text.value_or(QStringLiteral("privacy_mode_impl_mag"));
}

bool SessionOptions::toggle(std::optional<bool> value, bool fallback) { return value.value_or(fallback); }

bool SessionOptions::touchMode(const QString &localOption, const std::optional<QString> &sessionOption) {
  // A local option that is set decides alone: "N" gives false even when the session's option is
  // not empty.
  if (!localOption.isEmpty()) return localOption == QLatin1String("Y");
  return !sessionOption.value_or(QString()).isEmpty();
}

// The session id is taken by value and so lives in the coroutine's frame, but `bind` is a
// reference and must outlive the task.
QCoro::Task<int> SessionOptions::getCustomScalePercent(CorvaneImpl &bind, QUuid sessionId) {
  co_return customScalePercent(co_await bind.sessionGetUiOption(sessionId, QStringLiteral("custom_scale_percent")));
}

QCoro::Task<int> SessionOptions::getCustomFps(CorvaneImpl &bind, QUuid sessionId) {
  co_return customFps(co_await bind.sessionGetOption(sessionId, QStringLiteral("custom-fps")));
}

QCoro::Task<QString> SessionOptions::getCodecPreference(CorvaneImpl &bind, QUuid sessionId) {
  co_return codecPreference(co_await bind.sessionGetOption(sessionId, QStringLiteral("codec-preference")));
}

QCoro::Task<QString> SessionOptions::getPrivacyModeImplKey(CorvaneImpl &bind, QUuid sessionId) {
  co_return privacyModeImplKey(co_await bind.sessionGetOption(sessionId, QStringLiteral("privacy-mode-impl-key")));
}
