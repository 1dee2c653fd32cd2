/*
 * Translates on/off settings to the texts the core stores and back, and reads or writes them
 * through the core of a given window. The key alone picks the rule: optionFamily sorts it into a
 * family, and option2bool and bool2option both follow that family, so a text written for a key
 * reads back as the same state. The overloads that take a bool are pure, while those that take a
 * window context look up the custom-client switch, kept in the window's registry after the first
 * call, and pass it on.
 */
#include "option_helpers.h"

#include <memory>

#include "log.h"
#include "models/native_model.h"

namespace {

CorvaneImpl &core(cv::WindowContext &ctx) { return PlatformFFI::of(ctx).bind(); }

// The three "enable-" keys that always store an explicit "Y" or "N".
bool alwaysExplicit(const QString &key) {
  return key == QLatin1String("enable-udp-punch") || key == QLatin1String("enable-ipv6-punch") ||
         key == QLatin1String("enable-webrtc");
}

// Only an exact "Y" counts as on. option2bool would not do here: a "disable-" key falls into the
// Other family, where an empty text reads as on.
bool buildSwitchOn(cv::WindowContext &ctx, const QString &key) {
  return core(ctx).mainGetBuildinOption(key) == QLatin1String("Y");
}

// The per-window cache of the custom-client switch.
struct CustomClientCache {
  bool value = false;
};

}  // namespace

OptionFamily optionFamily(const QString &key) {
  if (key.startsWith(QLatin1String("allow-")) || key == QLatin1String("stop-service") ||
      key == QLatin1String("direct-server") || key == QLatin1String("force-always-relay"))
    return OptionFamily::Allow;
  // The explicit keys have to be excluded here, since they share the prefix: "enable-webrtc" ends
  // up in Other, and bool2option then writes "Y" for on instead of a default text.
  if (key.startsWith(QLatin1String("enable-")) && !alwaysExplicit(key)) return OptionFamily::Enable;
  return OptionFamily::Other;
}

// The families differ for any text other than "Y" and "N": an empty value is off for an "allow-"
// key but on for an "enable-" key or one of no known family.
bool option2bool(const QString &key, const QString &value) {
  // The explicit "enable-" keys still read by the enable rule, which is the same as the other rule.
  if (optionFamily(key) == OptionFamily::Allow) return value == QLatin1String("Y");
  return value != QLatin1String("N");
}

QString bool2option(const QString &key, bool on, bool customClient) {
  // Only the state that an empty text already stands for may use the default text. Switching an
  // "enable-" key on in an ordinary build stores an empty text, which option2bool reads as true;
  // switching it off must store "N".
  switch (optionFamily(key)) {
    case OptionFamily::Enable:
      return on ? defaultOptionYes(customClient) : QStringLiteral("N");
    case OptionFamily::Allow:
      return on ? QStringLiteral("Y") : defaultOptionNo(customClient);
    case OptionFamily::Other:
      break;
  }
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

QString defaultOptionYes(bool customClient) { return customClient ? QStringLiteral("Y") : QString(); }
QString defaultOptionNo(bool customClient) { return customClient ? QStringLiteral("N") : QString(); }
QString defaultOptionLang(bool customClient) { return customClient ? QStringLiteral("default") : QString(); }
QString defaultOptionTheme(bool customClient) { return customClient ? QStringLiteral("system") : QString(); }
QString defaultOptionWhitelist(bool customClient) { return customClient ? QStringLiteral(",") : QString(); }
QString defaultOptionApproveMode(bool customClient) {
  return customClient ? QStringLiteral("password-click") : QString();
}
QString defaultOptionAccessMode(bool customClient) { return customClient ? QStringLiteral("custom") : QString(); }

// A lone comma is the default whitelist text of a custom client, so it counts as no entries, just
// like an empty text.
bool whitelistTextNotEmpty(const QString &value) { return !value.isEmpty() && value != QLatin1String(","); }

bool isCustomClient(cv::WindowContext &ctx) {
  if (auto cached = ctx.registry().find<CustomClientCache>()) return cached->value;
  auto cache = std::make_shared<CustomClientCache>();
  cache->value = core(ctx).isCustomClient();
  // Stored only once the value is filled in, so a cache found in the registry holds a real answer.
  // Later calls for this window don't ask the core again.
  ctx.registry().put(cache, {}, true);
  return cache->value;
}

QString bool2option(cv::WindowContext &ctx, const QString &key, bool on) {
  // Only the build's default texts depend on the build: ask for the switch only when one is written.
  const OptionFamily family = optionFamily(key);
  const bool usesDefault = (family == OptionFamily::Enable && on) || (family == OptionFamily::Allow && !on);
  // When no default text is written, the false passed on has no effect, because the branches then
  // taken ignore customClient.
  return bool2option(key, on, usesDefault && isCustomClient(ctx));
}
QString defaultOptionYes(cv::WindowContext &ctx) { return defaultOptionYes(isCustomClient(ctx)); }
QString defaultOptionNo(cv::WindowContext &ctx) { return defaultOptionNo(isCustomClient(ctx)); }
QString defaultOptionLang(cv::WindowContext &ctx) { return defaultOptionLang(isCustomClient(ctx)); }
QString defaultOptionTheme(cv::WindowContext &ctx) { return defaultOptionTheme(isCustomClient(ctx)); }
QString defaultOptionWhitelist(cv::WindowContext &ctx) { return defaultOptionWhitelist(isCustomClient(ctx)); }
QString defaultOptionApproveMode(cv::WindowContext &ctx) { return defaultOptionApproveMode(isCustomClient(ctx)); }
QString defaultOptionAccessMode(cv::WindowContext &ctx) { return defaultOptionAccessMode(isCustomClient(ctx)); }

QFuture<bool> mainGetBoolOption(cv::WindowContext &ctx, const QString &key) {
  // The key is captured by copy because the caller's reference may be gone when the value arrives.
  // With a synchronous launch the conversion runs in the thread that completes the future, or at
  // once in the caller if it is already finished.
  return core(ctx).mainGetOption(key).then(QtFuture::Launch::Sync,
                                           [key](const QString &value) { return option2bool(key, value); });
}

bool mainGetBoolOptionSync(cv::WindowContext &ctx, const QString &key) {
  return option2bool(key, core(ctx).mainGetOptionSync(key));
}

QFuture<void> mainSetBoolOption(cv::WindowContext &ctx, const QString &key, bool on) {
  return core(ctx).mainSetOption(key, bool2option(ctx, key, on));
}

bool mainGetLocalBoolOptionSync(cv::WindowContext &ctx, const QString &key) {
  return option2bool(key, core(ctx).mainGetLocalOption(key));
}

QFuture<void> mainSetLocalBoolOption(cv::WindowContext &ctx, const QString &key, bool on) {
  return core(ctx).mainSetLocalOption(key, bool2option(ctx, key, on));
}

bool mainGetPeerBoolOptionSync(cv::WindowContext &ctx, const QString &peerId, const QString &key) {
  return option2bool(key, core(ctx).mainGetPeerOptionSync(peerId, key));
}

bool isOptionFixed(cv::WindowContext &ctx, const QString &key) { return core(ctx).mainIsOptionFixed(key); }
bool isUnlockPinDisabled(cv::WindowContext &ctx) { return buildSwitchOn(ctx, QStringLiteral("disable-unlock-pin")); }
bool isChangeIdDisabled(cv::WindowContext &ctx) { return buildSwitchOn(ctx, QStringLiteral("disable-change-id")); }
bool isChangePermanentPasswordDisabled(cv::WindowContext &ctx) {
  return buildSwitchOn(ctx, QStringLiteral("disable-change-permanent-password"));
}
bool idWhitelistNotEmpty(cv::WindowContext &ctx) {
  return whitelistTextNotEmpty(core(ctx).mainGetOptionSync(QStringLiteral("id-whitelist")));
}
bool whitelistNotEmpty(cv::WindowContext &ctx) {
  return whitelistTextNotEmpty(core(ctx).mainGetOptionSync(QStringLiteral("whitelist")));
}

void start_service(cv::WindowContext &ctx, bool start) {
  const QString key = QStringLiteral("stop-service");
  // The key is the negative of the argument: start = false writes "Y", start = true the default
  // text for off. The call returns nothing, so a failed write shows up only in the log.
  core(ctx).mainSetOption(key, bool2option(ctx, key, !start)).onFailed([](const QException &e) {
    cv::log(QStringLiteral("start_service: failed to write stop-service: ") + QString::fromUtf8(e.what()));
  });
}
