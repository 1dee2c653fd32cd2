/*
 * Answers questions about the peer from its display list, currentDisplay and the platformAdditions
 * JSON. The display getters differ in what they return for -1 or an index outside the list, so
 * they are not interchangeable. The JSON getters check a value's type before reading it, and a
 * missing or mistyped entry gives false, 0 or an empty list.
 */
#include "models/peer_info.h"

#include <cmath>

using nlohmann::json;

// Compares the current size with the native size times the scale, where a scale below 1 counts as
// 1. A native width of 1366 at 1.25 gives 1707.5, rounded to 1708. An unreported -1 stays negative
// and so matches no real size.
bool remote::Display::isOriginalResolution() const {
  const double s = scale > 1 ? scale : 1.0;
  return width == static_cast<int>(std::round(originalWidth * s)) &&
         height == static_cast<int>(std::round(originalHeight * s));
}

QString Resolution::toString() const {
  return QStringLiteral("Resolution(") + QString::number(width) + QStringLiteral(",") + QString::number(height) +
         QStringLiteral(")");
}

void PeerInfo::setDisplays(QList<RemoteDisplay> list) {
  displays = std::move(list);
  // Set after the list is in place and before the signal, so observers of either see the list and
  // the count agree.
  displaysCount.set(static_cast<int>(displays.size()));
  emit displaysChanged();
}

bool PeerInfo::replaceDisplay(int index, const RemoteDisplay &display) {
  if (index < 0 || index >= displays.size()) return false;
  displays[index] = display;
  emit displaysChanged();
  return true;
}

// Falls back to the first display: with three displays, -1, 0 and 3 all give the first, and 2
// gives the third.
std::optional<RemoteDisplay> PeerInfo::tryGetDisplay() const {
  if (displays.isEmpty()) return std::nullopt;
  if (currentDisplay >= 1 && currentDisplay < displays.size()) return displays[currentDisplay];
  return displays.first();
}

bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

QList<RemoteDisplay> PeerInfo::getCurDisplays() const {
  // Here -1 means the whole list, while another index outside it gives an empty one.
  if (currentDisplay == -1) return displays;
  if (currentDisplay >= 0 && currentDisplay < displays.size()) return {displays[currentDisplay]};
  return {};
}

std::optional<RemoteDisplay> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  if (displays.isEmpty()) return std::nullopt;
  // An explicit argument takes precedence over currentDisplay; -1 from either gives nothing, with
  // no fallback to the first display.
  const int d = display.value_or(currentDisplay);
  if (d == -1 || d < 0 || d >= displays.size()) return std::nullopt;
  return displays[d];
}

std::optional<QRectF> PeerInfo::getDisplayRect(std::optional<int> display) const {
  auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  return QRectF(d->x, d->y, d->width, d->height);
}

double PeerInfo::scaleOfDisplay(int index) const {
  if (index < 0 || index >= displays.size()) return 1.0;
  const double s = displays[index].scale;
  // Scales below 1 are raised to 1, the same answer as for an unknown index.
  return s > 1 ? s : 1.0;
}

namespace {
// Returns a pointer into the given JSON, not a copy, so use it before that object changes.
const json *addition(const json &additions, const char *key) {
  if (!additions.is_object()) return nullptr;
  auto it = additions.find(key);
  return it == additions.end() ? nullptr : &*it;
}
}  // namespace

bool PeerInfo::isWayland() const {
  auto v = addition(platformAdditions, "is_wayland");
  return v && v->is_boolean() && v->get<bool>();
}

bool PeerInfo::isInstalled() const {
  // Only Windows peers are judged by the flag, and for them a missing flag means not installed.
  if (platform != QStringLiteral("Windows")) return true;
  auto v = addition(platformAdditions, "is_installed");
  return v && v->is_boolean() && v->get<bool>();
}

int PeerInfo::thirdPartyVirtualDisplayCount() const {
  auto v = addition(platformAdditions, "thirdparty_virtual_displays");
  // A number stored as floating point, such as 2.0, is not an integer to the JSON library and
  // gives 0.
  return v && v->is_number_integer() ? v->get<int>() : 0;
}

bool PeerInfo::isThirdPartyIdd() const {
  auto v = addition(platformAdditions, "idd_impl");
  return v && v->is_string() && v->get<std::string>() == "thirdparty_idd";
}

QList<int> PeerInfo::CorvaneVirtualDisplays() const {
  QList<int> out;
  auto v = addition(platformAdditions, "corvane_virtual_displays");
  if (!v || !v->is_array()) return out;
  for (const auto &e : *v)
    if (e.is_number_integer()) out.append(e.get<int>());
  return out;
}

bool PeerInfo::isCorvaneIdd() const {
  auto v = addition(platformAdditions, "idd_impl");
  return v && v->is_string() && v->get<std::string>() == "corvane_idd";
}
