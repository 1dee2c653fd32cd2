/*
 * Derives the submenu's rows, selection and labels from the live session on each call, and sends a
 * chosen size to the peer. The session is held weakly, so each query has an answer for when it is
 * gone. The selected row, the fit-to-local row and the skipping of a size already in effect all
 * compare whole logical pixels taken from scaledRect(). While localResolution is empty the
 * fit-to-local row is hidden. The three choice methods end in changeResolution(), a coroutine that
 * looks the session up again after its waits.
 */
#include "models/resolutions_menu_model.h"

#include <QCoroFuture>
#include <QPointer>

#include "common/local_media.h"
#include "common/translate.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/window_fit.h"
#include "window_context.h"

namespace {
QString resolutionText(int w, int h) { return QString::number(w) + QLatin1Char('x') + QString::number(h); }
// Truncates, so 2560 pixels at scale 1.5 (1706.67) count as 1706. Row texts and size comparisons
// both need this same rounding, or the selected row would disagree with the size in effect.
int wholePixels(double v) { return static_cast<int>(v); }
}  // namespace

ResolutionsMenuModel::ResolutionsMenuModel(std::shared_ptr<FFI> ffi, QString peerId, std::shared_ptr<WindowFitter> fitter)
    : ffi_(ffi), peerId_(std::move(peerId)), fitter_(std::move(fitter)) {}

// A session that is gone gives -1, the value on which onChanged() and changeResolution() send
// nothing.
int ResolutionsMenuModel::currentDisplay() const {
  auto ffi = ffi_.lock();
  return ffi ? ffi->ffiModel()->peerInfo()->currentDisplay : -1;
}

bool ResolutionsMenuModel::visible() const {
  auto ffi = ffi_.lock();
  if (!ffi) return false;
  FfiModel *m = ffi->ffiModel();
  // With a single listed size an ordinary display has nothing to switch to. A virtual one passes
  // whatever the list holds, because bestFit() can offer it the local size unlisted.
  return m->keyboard() && (m->isVirtualDisplayResolution() || m->peerInfo()->resolutions.size() > 1) &&
         m->peerInfo()->currentDisplay != -1;
}

bool ResolutionsMenuModel::showOriginal() const {
  auto ffi = ffi_.lock();
  return ffi && ffi->ffiModel()->isOriginalResolutionSet() && !ffi->ffiModel()->isOriginalResolution();
}

bool ResolutionsMenuModel::showFitLocal() const { return !remoteResolutionFitsLocal(); }

bool ResolutionsMenuModel::isVirtual() const {
  auto ffi = ffi_.lock();
  return ffi && ffi->ffiModel()->isVirtualDisplayResolution();
}

std::optional<QRectF> ResolutionsMenuModel::scaledRect() const {
  auto ffi = ffi_.lock();
  if (!ffi || !ffi->ffiModel()->rect) return std::nullopt;
  const QRectF r = *ffi->ffiModel()->rect;
  const double s = ffi->ffiModel()->peerInfo()->scaleOfDisplay(currentDisplay());
  // Only the size is divided; left and top stay unscaled. A 3840x2160 rectangle at scale 2 becomes
  // 1920x1080 at the same origin.
  return QRectF(r.left(), r.top(), r.width() / s, r.height() / s);
}

QString ResolutionsMenuModel::groupValue() const {
  auto ffi = ffi_.lock();
  if (ffi && StateGlobal::instance(ffi->context()).getLastResolutionGroupValue(peerId_, currentDisplay()) ==
                 QStringLiteral("custom"))
    return QStringLiteral("custom");
  // A remembered plain size is ignored in favour of the shown one, so the selection follows what
  // the peer really displays.
  const auto r = scaledRect();
  return r ? resolutionText(wholePixels(r->width()), wholePixels(r->height())) : resolutionText(0, 0);
}

// Also gates originalLabel() and chooseOriginal(): without a row the label is empty and choosing
// it sends nothing.
std::optional<QSize> ResolutionsMenuModel::originalRow() const {
  auto ffi = ffi_.lock();
  if (!ffi) return std::nullopt;
  const PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  const auto d = pi.tryGetDisplayIfNotAllDisplay();
  if (!d) return std::nullopt;
  for (const auto &r : pi.resolutions)
    if (r.width == d->originalWidth && r.height == d->originalHeight) return QSize(r.width, r.height);
  return std::nullopt;
}

std::optional<QSize> ResolutionsMenuModel::bestFit() const {
  if (!localResolution) return std::nullopt;
  // A virtual display takes the local size as it is. Any other must list exactly that size:
  // 1920x1200 against a list holding only 1920x1080 gives nothing, not the nearest entry.
  if (isVirtual()) return localResolution;
  auto ffi = ffi_.lock();
  if (!ffi) return std::nullopt;
  for (const auto &r : ffi->ffiModel()->peerInfo()->resolutions)
    if (r.width == localResolution->width() && r.height == localResolution->height()) return QSize(r.width, r.height);
  return std::nullopt;
}

bool ResolutionsMenuModel::remoteResolutionFitsLocal() const {
  const auto best = bestFit();
  // Nothing to offer counts as fitting, which keeps the row hidden.
  if (!localResolution || !best) return true;
  const auto r = scaledRect();
  return r && best->width() == wholePixels(r->width()) && best->height() == wholePixels(r->height());
}

QStringList ResolutionsMenuModel::supportedValues() const {
  QStringList out;
  auto ffi = ffi_.lock();
  if (!ffi) return out;
  for (const auto &r : ffi->ffiModel()->peerInfo()->resolutions) out << resolutionText(r.width, r.height);
  return out;
}

QString ResolutionsMenuModel::originalLabel() const {
  auto ffi = ffi_.lock();
  const auto o = originalRow();
  if (!ffi || !o) return {};
  return translate(ffi->context(), QStringLiteral("resolution_original_tip")) + QLatin1Char(' ') +
         resolutionText(o->width(), o->height());
}

QString ResolutionsMenuModel::fitLocalLabel() const {
  auto ffi = ffi_.lock();
  if (!ffi) return {};
  const QSize local = localResolution.value_or(QSize(0, 0));
  return translate(ffi->context(), QStringLiteral("resolution_fit_local_tip")) + QLatin1Char(' ') +
         resolutionText(local.width(), local.height());
}

void ResolutionsMenuModel::onChanged(const std::optional<QString> &value) {
  auto ffi = ffi_.lock();
  const int display = currentDisplay();
  if (!ffi || display == -1) return;
  // Stored before the value is parsed, so "custom" stays the selected row even when its fields are
  // rejected below.
  StateGlobal::instance(ffi->context()).setLastResolutionGroupValue(peerId_, display, value);
  if (!value) return;
  std::optional<int> w, h;
  const auto number = [](const QString &t) -> std::optional<int> {
    bool ok = false;
    const int v = t.trimmed().toInt(&ok);
    return ok ? std::optional(v) : std::nullopt;
  };
  if (*value == QLatin1String("custom")) {
    // Choosing "custom" before any edit fills in the shown size, say 1920 and 1080; the comparison
    // further down then finds it in effect and sends nothing.
    startCustomFields();
    w = number(customWidth_);
    h = number(customHeight_);
    // The fields take 0 and nothing at all; a display needs at least one pixel each way.
    if (!w || !h || *w < 1 || *h < 1) {
      cv::log(QStringLiteral("Invalid custom resolution: '") + customWidth_ + QStringLiteral("' x '") + customHeight_ +
              QStringLiteral("'"));
      return;
    }
  } else {
    const QStringList parts = value->split(QLatin1Char('x'));
    if (parts.size() == 2) {
      w = number(parts[0]);
      h = number(parts[1]);
    }
  }
  if (!w || !h) return;
  const auto r = scaledRect();
  if (r && *w == wholePixels(r->width()) && *h == wholePixels(r->height())) return;
  spawnLogged(changeResolution(*w, *h), QStringLiteral("session_change_resolution"));
}

// Neither this nor chooseFitLocal() records the choice or compares it with the shown size, unlike
// onChanged().
void ResolutionsMenuModel::chooseOriginal() {
  if (const auto o = originalRow()) spawnLogged(changeResolution(o->width(), o->height()), QStringLiteral("session_change_resolution"));
}

void ResolutionsMenuModel::chooseFitLocal() {
  if (const auto best = bestFit())
    spawnLogged(changeResolution(best->width(), best->height()), QStringLiteral("session_change_resolution"));
}

QCoro::Task<> ResolutionsMenuModel::changeResolution(int width, int height) {
  auto ffi = ffi_.lock();
  const int display = currentDisplay();
  if (!ffi || display == -1) co_return;
  std::weak_ptr<FFI> weak = ffi;
  // The menu may be destroyed during the waits, so all that is needed later is copied into locals;
  // no member may be used after the first co_await.
  std::shared_ptr<WindowFitter> fitter = fitter_;
  const int delay = followUpDelayMs;
  co_await PlatformFFI::of(ffi->context()).bind().sessionChangeResolution(ffi->sessionId, display, width, height);
  // Releasing the session here keeps the delay from prolonging its life.
  ffi.reset();
  // The follow-up is not tied to the menu: it looks at the session as it is by then.
  if (!co_await cv::sleepFor(delay)) co_return;
  ffi = weak.lock();
  if (!ffi || !fitter) co_return;
  const auto &rect = ffi->ffiModel()->rect;
  // Compares the unscaled rectangle with the requested size. A peer that kept its old size or
  // settled on another leaves the window alone.
  if (!rect || wholePixels(rect->width()) != width || wholePixels(rect->height()) != height) co_return;
  const bool can = co_await fitter->isWindowCanBeAdjusted();
  ffi = weak.lock();
  if (!can || !ffi || StateGlobal::instance(ffi->context()).fullscreen()) co_return;
  if (fitter->isWindowMaximized() != false) co_return;
  co_await fitter->doAdjustWindow();
}

QString ResolutionsMenuModel::filterField(const QString &text) {
  QString digits;
  // isDigit() also accepts digits of other scripts, hence the ASCII test. "12a345" becomes "1234".
  for (QChar c : text)
    if (c.isDigit() && c.unicode() < 128) digits += c;
  return digits.left(4);
}

void ResolutionsMenuModel::startCustomFields() {
  if (customStarted_) return;
  // Set even when no size is shown, so a rectangle that appears later cannot overwrite what was
  // typed.
  customStarted_ = true;
  if (const auto r = scaledRect()) {
    customWidth_ = QString::number(wholePixels(r->width()));
    customHeight_ = QString::number(wholePixels(r->height()));
  }
}

void ResolutionsMenuModel::setCustomWidth(const QString &text) {
  // Filling first leaves the other field at the shown size instead of empty when only one is
  // edited.
  startCustomFields();
  customWidth_ = filterField(text);
}

void ResolutionsMenuModel::setCustomHeight(const QString &text) {
  startCustomFields();
  customHeight_ = filterField(text);
}

void ResolutionsMenuModel::loadLocalResolution() {
  auto ffi = ffi_.lock();
  if (!ffi) return;
  bool wayland = false;
  try {
    wayland = PlatformFFI::of(ffi->context()).bind().mainCurrentIsWayland();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to ask for a Wayland session: ") + QString::fromUtf8(e.what()));
  }
  // A failed read must not leave an earlier display's size behind.
  localResolution.reset();
  if (!wayland) {
    localResolution = local_media::readMainDisplay(ffi->context());
    return;
  }
  localResolution = waylandScreenSize ? waylandScreenSize() : std::nullopt;
  if (!localResolution) cv::log(QStringLiteral("Failed to get local resolution on Wayland: no screen holds the window"));
}
