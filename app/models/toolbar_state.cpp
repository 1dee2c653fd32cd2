/*
 * Keeps the toolbar's pin, collapse and hide flags in step with the options stored in the core.
 * The constructor reads the pin at once, while init reads the other two asynchronously and
 * publishes them together. User actions change the observable first and write to the core
 * afterwards, so the view doesn't wait for an answer.
 */
#include "toolbar_state.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"
#include "utils/json_limits.h"

// A false result is ambiguous, so callers must pass an empty `error` and test it afterwards: `{}`
// gives false and leaves it empty, while `{"pin":1}` gives false and a reason.
bool decodeToolbarPin(const QString &text, QString *error) {
  if (text.isEmpty()) return false;
  const auto fail = [error](const QString &why) {
    if (error) *error = why;
    return false;
  };
  try {
    const nlohmann::json doc = parseBoundedJson(text.toStdString());
    if (doc.is_null()) return false;
    if (!doc.is_object()) return fail(QStringLiteral("not an object"));
    auto it = doc.find("pin");
    if (it == doc.end()) return false;
    if (!it->is_boolean()) return fail(QStringLiteral("\"pin\" is not a boolean"));
    return it->get<bool>();
  } catch (const std::exception &e) {
    return fail(QString::fromUtf8(e.what()));
  }
}

QString encodeToolbarPin(bool pin) { return QString::fromStdString(nlohmann::json{{"pin", pin}}.dump()); }

ToolbarState::ToolbarState(cv::WindowContext &ctx) : ctx_(&ctx) {
  QString text;
  try {
    text = PlatformFFI::of(ctx).bind().getLocalUiOption(QString::fromLatin1(kToolbarPinOption));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to decode toolbar state ") + QString::fromUtf8(e.what()));
    return;
  }
  QString error;
  pinned.set(decodeToolbarPin(text, &error));
  if (!error.isEmpty()) cv::log(QStringLiteral("Failed to decode toolbar state ") + error);
}

QCoro::Task<> ToolbarState::init(QUuid sessionId) {
  if (initialized() || initializing_) co_return;
  initializing_ = true;
  // The state may be destroyed while the reads wait, so after a wait no member may be touched
  // before this local copy has been checked.
  const std::weak_ptr<bool> alive = alive_;
  QPointer<cv::WindowContext> ctx = ctx_;
  std::optional<bool> collapsed, hidden;
  std::exception_ptr failure;
  try {
    if (!ctx) throw std::runtime_error("the window is gone");
    CorvaneImpl &bind = PlatformFFI::of(*ctx).bind();
    // Both calls are made before either is awaited, so the second doesn't wait for the first
    // answer.
    auto a = bind.sessionGetToggleOption(sessionId, QStringLiteral("collapse_toolbar"));
    auto b = bind.sessionGetToggleOption(sessionId, QStringLiteral("hide-toolbar"));
    collapsed = co_await a;
    hidden = co_await b;
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  // If either read fails, both flags keep their earlier values, even when the other answer
  // arrived.
  if (!failure) {
    collapse.set(collapsed.value_or(false));
    hide.set(hidden.value_or(false));
  }
  initializing_ = false;
  // Set after collapse and hide, so an observer of `initialized` finds their final values.
  initialized.set(true);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ToolbarState::switchPin() {
  pinned.set(!pinned());
  co_await savePin();
}

QCoro::Task<> ToolbarState::savePin() {
  if (!ctx_) co_return;
  co_await PlatformFFI::of(*ctx_).bind().setLocalUiOption(QString::fromLatin1(kToolbarPinOption), encodeToolbarPin(pinned()));
}

void ToolbarState::toggleInCore(const QUuid &sessionId, const QString &key) {
  if (!ctx_) return;
  try {
    forgetLogged(PlatformFFI::of(*ctx_).bind().sessionToggleOption(sessionId, key), QStringLiteral("session_toggle_option"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_toggle_option failed: ") + QString::fromUtf8(e.what()));
  }
}

void ToolbarState::switchCollapse(const QUuid &sessionId) {
  collapse.set(!collapse());
  // An automatic collapse is not stored, so the stored toggle may already hold the new state: it
  // is toggled only when it differs, and the next session starts as the user left this one.
  if (!ctx_) return;
  // The values are passed as arguments because a coroutine keeps its parameters, whereas captures
  // would die with the temporary lambda.
  spawnLogged(
      [](QPointer<cv::WindowContext> ctx, QUuid sid, bool wanted) -> QCoro::Task<> {
        if (!ctx) co_return;
        const std::optional<bool> stored =
            co_await PlatformFFI::of(*ctx).bind().sessionGetToggleOption(sid, QStringLiteral("collapse_toolbar"));
        // With false stored, an automatic collapse followed by the user expanding gives `wanted`
        // false: nothing is toggled, where a blind toggle would store true.
        if (!ctx || stored.value_or(false) == wanted) co_return;
        co_await PlatformFFI::of(*ctx).bind().sessionToggleOption(sid, QStringLiteral("collapse_toolbar"));
      }(ctx_, sessionId, collapse()),
      QStringLiteral("session_toggle_option"));
}

// Toggles without comparing, so view and store agree only if `hide` matched the stored value
// beforehand.
void ToolbarState::switchHide(const QUuid &sessionId) {
  toggleInCore(sessionId, QStringLiteral("hide-toolbar"));
  hide.set(!hide());
}
