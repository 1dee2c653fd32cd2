#include "models/peer_panel_state.h"

#include <algorithm>

#include "log.h"
#include "models/native_model.h"
#include "window_context.h"

namespace {

// A bridge read that must not stop the panel: a failure is logged and reads as empty.
QString panelOptionRead(const char *what, const std::function<QString()> &read) {
  try {
    return read();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("peer panel: reading %1 failed: %2").arg(QString::fromUtf8(what), errorText(e)));
    return {};
  }
}

}  // namespace

PeerPanelState &PeerPanelState::of(cv::WindowContext &ctx) {
  if (auto existing = ctx.registry().find<PeerPanelState>()) return *existing;
  return *ctx.registry().put(std::make_shared<PeerPanelState>(ctx), {}, true);
}

PeerPanelState::PeerPanelState(cv::WindowContext &ctx) : ctx_(ctx) {
  sort.set(panelOptionRead("peer-sorting", [&] {
    return PlatformFFI::of(ctx_).bind().getLocalUiOption(QStringLiteral("peer-sorting"));
  }));
}

const QStringList &PeerPanelState::sortTypes() {
  static const QStringList types = {QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                    QStringLiteral("Username"), QStringLiteral("Status")};
  return types;
}

std::optional<PeerUiType> PeerPanelState::parseCardUiType(const QString &stored) {
  // A sign, then decimal digits, and at most a line break after them. Checked by hand: this runs at
  // every start, and an expression would be compiled for it before the first frame.
  QStringView digits(stored);
  if (digits.endsWith(u'\n')) digits.chop(1);
  if (digits.startsWith(u'-') || digits.startsWith(u'+')) digits = digits.mid(1);
  if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
    return std::nullopt;
  bool ok = false;
  const qlonglong n = stored.toLongLong(&ok);
  if (ok && n == 0) return PeerUiType::grid;
  if (ok && n == 1) return PeerUiType::tile;
  return PeerUiType::list;  // every other integer, however long
}

bool PeerPanelState::hideUsernameOnCard() {
  if (!hideUsername_) {
    hideUsername_ = panelOptionRead("hide-username-on-card", [&] {
                      return PlatformFFI::of(ctx_).bind().mainGetBuildinOption(QStringLiteral("hide-username-on-card"));
                    }) == QLatin1String("Y");
  }
  return *hideUsername_;
}

void PeerPanelState::loadLocalOptions() {
  const QString stored = panelOptionRead("peer-card-ui-type", [&] {
    return PlatformFFI::of(ctx_).bind().getLocalUiOption(QStringLiteral("peer-card-ui-type"));
  });
  if (const auto type = parseCardUiType(stored)) {
    cardUiType.set(*type);
  } else if (!stored.isEmpty()) {
    cv::log(QStringLiteral("peer panel: ignoring peer-card-ui-type that is not a number: ") + stored);
  }
  hideAbTagsPanel.set(panelOptionRead("hideAbTagsPanel", [&] {
                        return PlatformFFI::of(ctx_).bind().mainGetLocalOption(QStringLiteral("hideAbTagsPanel"));
                      }) == QLatin1String("Y"));
}
